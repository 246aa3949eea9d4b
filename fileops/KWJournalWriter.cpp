#include "fileops/KWJournalWriter.h"

#include "platform/foundation/durable_file.h"
#include "platform/foundation/files.h"
#include "platform/foundation/result.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kw::files::Fd;

constexpr std::size_t kLargestJournal = 64u << 20;

// Creates `folder` and its missing parents, each new one 0700.
int make_folders(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT) return errno;
    const std::string parent = kw::files::parent_of(folder);
    if (parent != folder && parent != "." && parent != "/") {
        if (int err = make_folders(parent); err != 0) return err;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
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
    if (path.empty() || path.find('\0') != std::string::npos) return file;
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in.valid()) {
        // A link in place of the journal is there but is no journal: report it as such.
        if (errno == ELOOP) file.readable = true;
        return file;
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return file;
    file.readable = true;
    if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kLargestJournal) return file;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const long got = kw::files::read_retrying(in.get(), buffer, sizeof buffer);
        if (got < 0) {
            file.readable = false;
            return file;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > kLargestJournal) return file;
    }
    file.value = nlohmann::json::parse(bytes, nullptr, false);
    if (file.value.is_discarded()) file.value = nullptr;
    return file;
}
