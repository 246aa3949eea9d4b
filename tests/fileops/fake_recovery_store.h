/*
 * Stands in for the real recovery stores: a test sets the public fields, and the code under test
 * reads them through the shared registry. Retry, stop and complete record their calls and change
 * the state, so a test can check both the answer and its effect. FakeStores has to live as long as
 * the code that looks the stores up, because its destructor resets the registry.
 */
#pragma once

#include "fileops/KWRecoveryJournal.h"

#include <atomic>
#include <string>

namespace fileops_test {

/// A store whose state the test sets; retry and stop answer what the test says.
class FakeRecoveryStore final : public KWRecoveryJournalStore {
public:
    FakeRecoveryStore(KWRecoveryKind kind, std::string path) : kind_(kind), path_(std::move(path)) {}

    KWRecoveryKind kind() const override { return kind_; }
    std::string path() const override { return path_; }
    nlohmann::json journal() const override { return journal_; }
    std::optional<std::string> loadError() const override { return loadError_; }
    bool running() const override { return running_; }
    std::optional<std::string> retryInFolder(const std::string& folder) override {
        retriedIn = folder;
        // The retry must be claimed first, and a refused claim returns its own message instead of
        // retryAnswer. The folder is noted before that, so retriedIn shows refused attempts too.
        if (kw::Status claimed = KWBeginRecoveryRetry(*this); !claimed) return claimed.error().message;
        return retryAnswer;
    }
    std::optional<std::string> stopRecovery() override {
        ++stops;
        // A set stopAnswer plays a failed stop: it is counted, but the journal and the load error
        // stay.
        if (stopAnswer) return stopAnswer;
        journal_ = nullptr;
        loadError_.reset();
        return std::nullopt;
    }
    nlohmann::json mapping() const override { return mappingAnswer; }
    std::optional<std::string> complete() override {
        ++completions;
        journal_ = nullptr;  // as the real stores do: the journal is gone once complete
        return std::nullopt;
    }

    KWRecoveryKind kind_;
    std::string path_;
    nlohmann::json journal_;
    std::optional<std::string> loadError_;
    std::atomic<bool> running_{false};
    std::optional<std::string> retryAnswer;
    std::optional<std::string> stopAnswer;
    nlohmann::json mappingAnswer = nlohmann::json::object();
    std::string retriedIn;
    int stops = 0;
    int completions = 0;
};

/// Installs fresh fake stores for a test and drops them afterwards.
struct FakeStores {
    explicit FakeStores(const std::string& folder)
        : originals(std::make_shared<FakeRecoveryStore>(KWRecoveryKind::originalsMove, folder + "/originals-journal.json")),
          folders(std::make_shared<FakeRecoveryStore>(KWRecoveryKind::folderRename, folder + "/folder-rename-journal.json")),
          renames(std::make_shared<FakeRecoveryStore>(KWRecoveryKind::fileRename, folder + "/rename-journal.json")) {
        auto& stores = KWRecoveryStores::shared();
        stores.install(KWRecoveryKind::originalsMove, originals);
        stores.install(KWRecoveryKind::folderRename, folders);
        stores.install(KWRecoveryKind::fileRename, renames);
    }
    ~FakeStores() { KWRecoveryStores::shared().reset(); }

    // Ownership is shared with the registry, so a test can still change a store after it was
    // installed.
    std::shared_ptr<FakeRecoveryStore> originals, folders, renames;
};

}  // namespace fileops_test
