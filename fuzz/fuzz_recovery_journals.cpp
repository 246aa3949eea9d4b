// The recovery journals as every launch reads them: the file rename's, the originals move's
// and the folder rename's journal, each loaded by its own store through the bounded reader
// and judged by its validator, and the retry marker beside a journal. A journal either
// loads as one its validator accepts, or is an unreadable record; nothing else happens.
// The stores only read here: neither a retry nor OK runs, so no path an input names is
// ever changed.
//
// Input (at most 1 MiB): one byte choosing the file (0 file rename, 1 originals move, 2
// folder rename, 3 the file rename's retry marker beside a fixed journal), then its bytes.
// Each fuzzer process writes its files in a temporary folder of its own, removed at exit.

#include "fileops/KWFolderRename.h"
#include "fileops/KWJournalWriter.h"
#include "fileops/KWOriginalsMove.h"
#include "fileops/KWRecoveryJournal.h"
#include "fileops/KWRenameStore.h"
#include "fuzz/fuzz_support.h"
#include "platform/foundation/json_file.h"

#include <memory>
#include <string>

namespace {

constexpr std::size_t kMaxInput = 1u << 20;

const std::string& folder() {
    static const std::string made = fuzz::process_folder("kw-fuzz-journals");
    return made;
}

// What every store answers about what it loaded.
void check_store(KWRecoveryJournalStore& store, bool (*valid)(const nlohmann::json&)) {
    const nlohmann::json journal = store.journal();
    const std::optional<std::string> error = store.loadError();
    fuzz::check(!(error && !journal.is_null()), "a load error holds no journal");
    if (error) {
        fuzz::check(!error->empty(), "a load error says something");
        fuzz::check(store.interrupted(), "an unreadable record is an interruption");
        return;
    }
    if (journal.is_null()) return;
    fuzz::check(valid(journal), "a loaded journal passes its rule");
    fuzz::check(KWJournalPathIsSafe(store.path()), "the journal's own path");
    fuzz::check(kw::json_file::depth(journal.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                     kw::json_file::kMaxDepth) <= kw::json_file::kMaxDepth,
                "a loaded journal is within the depth");
    fuzz::touch_json(journal);
    fuzz::touch_json(store.mapping());
}

bool any_journal(const nlohmann::json&) { return true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxInput) return -1;
    const std::string_view contents = fuzz::text_of(data + 1, size - 1);
    const std::string base = folder();
    switch (data[0] % 4) {
    case 0: {
        const std::string path = base + "/" + KWRenameJournalName;
        fuzz::write_whole(path, contents);
        KWRenameStore store(path);
        check_store(store, KWRenameJournalIsValid);
        if (!store.journal().is_null()) {
            fuzz::check(KWJournalPathsAreSafe(store.journal()), "every path of a loaded rename journal is safe");
            fuzz::check(store.journal()["state"] != "undone", "an undone journal is ignored");
        }
        fuzz::touch_json(store.currentMapping());
        break;
    }
    case 1: {
        const std::string path = base + "/" + KWOriginalsJournalName;
        fuzz::write_whole(path, contents);
        KWOriginalsMove store(path);
        check_store(store, KWValidOriginalsJournal);
        if (!store.journal().is_null()) fuzz::check(store.journal()["state"] == "prepared", "only a prepared move");
        break;
    }
    case 2: {
        const std::string path = base + "/" + KWFolderRenameJournalName;
        fuzz::write_whole(path, contents);
        KWFolderRenameStore store(path);
        check_store(store, KWValidFolderRenameJournal);
        break;
    }
    default: {
        const std::string path = base + "/" + KWRenameJournalName;
        fuzz::write_whole(path, "{\"version\":1,\"state\":\"prepared\",\"direction\":\"rename\",\"entries\":[]}");
        fuzz::write_whole(path + ".retry-attempted", contents);
        KWRenameStore store(path);
        check_store(store, any_journal);
        const KWRecoveryRetryRecord record = KWReadRecoveryRetry(store);
        fuzz::check(record.used, "a marker that exists counts as the retry used");
        fuzz::check(record.error.has_value() == record.folder.has_value(), "the previous retry's two lines together");
        if (record.error) {
            fuzz::touch(*record.error);
            fuzz::touch(*record.folder);
        }
        break;
    }
    }
    return 0;
}
