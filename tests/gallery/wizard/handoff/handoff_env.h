/*
 * Supplies a recording host and a sorted list of photos. The hand-off and the host share one
 * KWGalleryPanelState: the hand-off changes it and calls the host, which counts or keeps each call
 * in public fields that the tests read afterwards. Control can also run back, since refresh()
 * calls finishCancellation() once a pending discard has nothing left to wait for. attach() has to
 * come before store() can save, because store() uses the state pointer without checking it,
 * whereas refresh() merely counts until both pointers are set.
 */
#pragma once

// What the hand-off tests stand on: a host that stands in for the panel (its refresh runs
// the deferred discard as the panel's does, its store gives a new draft its folder and saves
// it), and drafts of camera fixture copies.

#include "gallery/prep/KWGalleryDraft.h"
#include "gallery/prep/KWGalleryStorage.h"
#include "gallery/wizard/KWGalleryHandOff.h"
#include "platform/foundation/main_queue.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kw_test {

class HandOffHost final : public KWGalleryHandOffHost {
public:
    // Neither object is owned, so both must outlive their use here. Call it again whenever the
    // hand-off is replaced, or refresh() would reach the destroyed one.
    void attach(KWGalleryPanelState& state, KWGalleryHandOff& handOff) {
        state_ = &state;
        handOff_ = &handOff;
    }
    void refresh() override {
        ++refreshes;
        if (!state_ || !handOff_) return;
        const KWGalleryPanelState& s = *state_;
        // Upload figures never go back within a run.
        if (s.uploadedBytes < lastBytes && s.totalUploadBytes == lastTotal && s.uploading) bytesWentBack = true;
        // Stored after the comparison, so each refresh is measured against the one before. Going
        // from 900 to 800 of 1000 sets the flag; 800 of a new total of 2000 does not.
        lastBytes = s.uploadedBytes;
        lastTotal = s.totalUploadBytes;
        // The discard waits until no upload, preparation, sign-in or remote cancellation is under
        // way. A cancellation error also holds it back, so a failed removal is not retried on
        // every refresh.
        if (s.discardWhenStopped && !s.uploading && !s.preparing && !s.signingIn && !s.cancellingRemote &&
            s.cancellationError.empty() && !handOff_->deliveryRunning())
            handOff_->finishCancellation();
    }
    void showError(const std::optional<std::string>& message) override {
        errors.push_back(message.value_or("Please try again."));
    }
    bool store() override {
        ++stores;
        // Fails the next failStores calls, counting down, before anything touches the draft.
        if (failStores > 0) {
            --failStores;
            return false;
        }
        KWGalleryPanelState& s = *state_;
        // Reports success without writing, so a late save cannot put back a draft that is being
        // discarded.
        if (s.discardWhenStopped) return true;
        if (s.draft.assets().empty() && s.draft.directory().empty()) return true;
        // The folder is made before it is set on the draft. If that fails, the directory stays
        // empty and the next store() tries again.
        if (s.draft.directory().empty()) {
            const auto root = KWGalleryStorage::root();
            if (!root) return false;
            const std::string folder = *root + "/" + s.draft.identifier();
            if (!KWGalleryMakeDraftFolder(folder)) return false;
            s.draft.setDirectory(folder);
        }
        return s.draft.save().ok();
    }
    KWGalleryWindow signInWindow() override { return nullptr; }
    void applyAccountProfile(const nlohmann::json& me) override { profile = me; }
    void setStatus(const std::string& text) override { status = text; }
    void closeAfterDiscard() override { closed = true; }

    int refreshes = 0;
    int stores = 0;
    int failStores = 0;
    std::vector<std::string> errors;
    std::string status;
    nlohmann::json profile;
    bool closed = false;
    bool bytesWentBack = false;
    std::uint64_t lastBytes = 0;
    std::uint64_t lastTotal = 0;

private:
    KWGalleryPanelState* state_ = nullptr;
    KWGalleryHandOff* handOff_ = nullptr;
};

/// The JPEG and TIFF camera fixtures, largest first (so the originals need several parts).
inline std::vector<std::filesystem::path> fixturePhotos() {
    namespace fs = std::filesystem;
    std::vector<std::pair<std::uintmax_t, fs::path>> found;
    // A missing fixture folder gives an end iterator instead of an exception, so the result is
    // simply empty.
    std::error_code ignored;
    const fs::path root = std::string(KW_FIXTURES_DIR) + "/camera";
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (!it->is_regular_file()) continue;
        std::string extension = it->path().extension().string();
        // Lower-casing lets camera names such as "IMG_1.JPG" match.
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (extension == ".jpg" || extension == ".jpeg" || extension == ".tif" || extension == ".tiff")
            found.emplace_back(it->file_size(), it->path());
    }
    // Directory order is unspecified, so files of equal size are ordered by path to give the same
    // list on each run.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<fs::path> paths;
    for (auto& [size, path] : found) paths.push_back(path);
    return paths;
}

}  // namespace kw_test
