#include "fileops/KWJournalWriter.h"

#include "platform/foundation/durable_file.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json_file.h"
#include "platform/foundation/result.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kw::files::Fd;

// Creates `folder` and its missing parents, each new one 0700 and flushed into its parent:
// a journal written into a folder whose own entry never reached the disk is lost with it.
int make_folders(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT) return errno;
    const std::string parent = kw::files::parent_of(folder);
    if (parent != folder && parent != "." && parent != "/") {
        if (int err = make_folders(parent); err != 0) return err;
    }
    if (::mkdir(folder.c_str(), 0700) != 0) return errno == EEXIST ? 0 : errno;
    (void)kw::files::sync_path(parent);
    return 0;
}

void report(std::string* message, std::string text) {
    if (message) *message = std::move(text);
}

}  // namespace

void KWSyncDirectory(const std::string& folder) { (void)kw::files::sync_path(folder); }

bool KWWriteJournal(const std::string& path, const nlohmann::json& journal,
                    const std::function<void(const nlohmann::json&)>& record, std::string* message,
                    KWJournalLayout layout) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        report(message, kw::os_error_text(EINVAL));
        return false;
    }
    const std::string folder = kw::files::parent_of(path);
    if (int err = make_folders(folder); err != 0) {
        report(message, kw::os_error_text(err));
        return false;
    }

    std::string text;
    try {
        text = layout == KWJournalLayout::pretty ? journal.dump(2) + "\n" : journal.dump();
    } catch (const nlohmann::json::exception&) {
        report(message, "The recovery journal holds text that is not valid UTF-8 and could not be written.");
        return false;
    }
    // A journal the reader would refuse as damaged must never be written: the operation
    // could not be recovered after a crash.
    if (text.size() > KWLargestJournalBytes || kw::json_file::depth(text, kw::json_file::kMaxDepth) > kw::json_file::kMaxDepth) {
        report(message, KWJournalTooLargeMessage);
        return false;
    }

    // The journal's whole point is to hold only its newest version: it is replaced through
    // the durable writer, and flushed once more under its own name after `record`.
    kw::files::DurableWrite how;
    how.published = [&]() -> kw::Status {
        if (record) record(journal);
        Fd published(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!published.valid() || !kw::files::sync_descriptor(published.get()))
            return kw::Error{KWJournalFlushFailedMessage};
        return {};
    };
    if (auto written = kw::files::write_durably(path, text, how); !written) {
        report(message, written.error().message);
        return false;
    }
    return true;
}

KWJournalFile KWReadJournal(const std::string& path) {
    KWJournalFile file;
    // The reader of the user defaults: regular files only, opened without blocking (a FIFO
    // in place of a journal must not hold the launch), within a size and a nesting depth
    // (a journal nested thousands deep would overflow the stack wherever it is copied).
    kw::files::RegularFile text = kw::files::read_regular(path, KWLargestJournalBytes, kw::files::Links::refuse);
    using State = kw::files::RegularFile::State;
    switch (text.state) {
    case State::missing: return file;
    case State::unreadable:
        // A link in place of the journal is there but is no journal: report it as such.
        file.readable = text.osCode == ELOOP;
        return file;
    case State::notRegular:
    case State::tooLarge: file.readable = true; return file;
    case State::read: break;
    }
    file.readable = true;
    std::string problem;
    file.value = kw::json_file::parse(text.bytes, {KWLargestJournalBytes, kw::json_file::kMaxDepth}, problem);
    if (file.value.is_discarded()) file.value = nullptr;
    return file;
}
