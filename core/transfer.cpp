#include "core/transfer.h"

#include "core/copying.h"
#include "core/kw.h"
#include "core/path_order.h"
#include "core/photo_rules.h"
#include "core/versions.h"

#include "platform/foundation/file_identity.h"
#include "platform/foundation/files.h"
#include "platform/foundation/unicode.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace transfer {

namespace {

constexpr std::string_view kJournalName = "photo-move-v1.tsv";
constexpr std::string_view kCompletedName = "photo-move-v1.completed.tsv";
constexpr std::string_view kReceiptsName = "photo-move-v1.completed.receipts";

constexpr std::string_view kBusy = "Another transfer is running.";
constexpr std::string_view kNoStorage = "Storage unavailable.";
constexpr std::string_view kNoJournal = "No move journal available.";
constexpr std::string_view kIncompleteJournal = "Incomplete move journal";
constexpr std::string_view kSetAside = " \u00b7 No photo was moved; the journal is kept as ";
constexpr std::string_view kInvalidJournal = "Invalid journal";
constexpr std::string_view kReviewAgain = "Files changed. Review again.";
constexpr std::string_view kUnknownAction = "Unknown action";
constexpr std::string_view kChooseFolder = "Choose an existing destination folder.";
constexpr std::string_view kSelectPhotoFiles = "Select photo files.";
constexpr std::string_view kSelectPhotos = "Select photos first.";
constexpr std::string_view kMissingFilename = "Missing filename";
constexpr std::string_view kUnsupportedFilename = "Unsupported filename";
constexpr std::string_view kNameInUse = "Name already in use: ";
constexpr std::string_view kRegularOnly = "Only regular files are supported.";
constexpr std::string_view kNoIdentity = "Cannot verify source identity.";
constexpr std::string_view kOccupied = "File changed or destination occupied: ";
constexpr std::string_view kMissingParent = "Missing parent";
constexpr std::string_view kBothUnverified = "Both copies exist and cannot be verified.";
constexpr std::string_view kPreviousIncomplete =
    "Previous move incomplete or changed. Review Undo Move first.";
constexpr std::string_view kSourceChanged = "Source changed during transfer. Use Undo Move.";
constexpr std::string_view kRecovery = " \u00b7 Use Undo Move for recovery. ";
constexpr std::string_view kVerificationFailed = "Verification failed. Both files retained.";
constexpr std::string_view kChangedBothRetained = "Files changed. Both retained.";

kw::Error fail(std::string_view message) { return kw::Error{std::string(message)}; }

// Held for a whole call. A flag rather than a mutex: a call made from inside a callback of
// the running transfer must be refused, not deadlock.
std::atomic_flag BUSY = ATOMIC_FLAG_INIT;

// Numbers the temporary names of journals being written.
std::atomic<std::uint64_t> NEXT_JOURNAL{0};

class Busy {
public:
    Busy() : held_(!BUSY.test_and_set(std::memory_order_acquire)) {}
    ~Busy() {
        if (held_) BUSY.clear(std::memory_order_release);
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

// What lstat() says about a path: absent, or present with the stamp it has (none for
// anything but a regular file).
struct Probe {
    bool exists = false;
    std::optional<std::string> stamp;

    bool holds(const std::string& expected) const { return stamp && *stamp == expected; }
};

kw::Result<Probe> probe(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Probe{};
        return kw::os_error(errno);
    }
    return Probe{true, versions::stamp_of(st)};
}

std::uint64_t now_nanoseconds() {
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// The largest journal or receipts file read: a move of 100,000 photos writes far less.
constexpr std::size_t kLargestJournal = 64u << 20;

// A regular file read whole, opened without blocking: a FIFO in place of a journal must not
// hold the caller, and is refused like anything else that is no file.
kw::Result<std::string> read_text(const std::string& path) {
    kw::files::RegularFile file = kw::files::read_regular(path, kLargestJournal, kw::files::Links::follow);
    switch (file.state) {
    case kw::files::RegularFile::State::read: return std::move(file.bytes);
    case kw::files::RegularFile::State::missing: return kw::os_error(ENOENT);
    case kw::files::RegularFile::State::unreadable: return kw::os_error(file.osCode);
    case kw::files::RegularFile::State::notRegular: return kw::os_error(EINVAL);
    case kw::files::RegularFile::State::tooLarge: return kw::os_error(EFBIG);
    }
    return kw::os_error(EINVAL);
}

// Lines of a text the way a line reader sees them: a final line feed ends the last line
// rather than starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t begin = 0;
    for (;;) {
        size_t tab = line.find('\t', begin);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(begin));
            return fields;
        }
        fields.push_back(line.substr(begin, tab - begin));
        begin = tab + 1;
    }
}

kw::Status sync_folder(const std::string& path) { return kw::files::sync_parent(path); }

// Sets the file at `path` aside under its ".previous" name when it exists.
kw::Status set_aside(const std::string& path) {
    auto found = probe(path);
    if (!found) return found.take_error();
    if (!found->exists) return {};
    return kw::files::rename_exclusive(path, set_aside_path(path, now_nanoseconds()));
}

// Writes the journal so that it appears whole or not at all: a journal cut short by a
// crash would block every later move and undo. The name is still taken exclusively.
kw::Status write_journal(const std::string& journal, std::string_view plan) {
    copying::Temp temp;
    kw::files::Fd fd;
    for (;;) {
        std::string path = journal + "." + std::to_string(::getpid()) + "-" +
                           std::to_string(NEXT_JOURNAL.fetch_add(1)) + ".partial";
        int opened =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, versions::kWorkFileMode);
        if (opened >= 0) {
            temp = copying::Temp(std::move(path));
            fd.reset(opened);
            break;
        }
        if (errno != EEXIST && errno != EINTR) return kw::os_error(errno);
    }
    if (auto written = kw::files::write_all(fd.get(), plan.data(), plan.size()); !written)
        return written;
    if (auto synced = kw::files::sync_descriptor(fd.get()); !synced) return synced;
    if (::close(fd.release()) != 0 && errno != EINTR) return kw::os_error(errno);
    if (auto published = kw::files::rename_exclusive(temp.path(), journal); !published) return published;
    return sync_folder(journal);
}

// Appends one receipt line and flushes it; a new receipts file also gets its name flushed.
kw::Status append_receipt(const std::string& receipts, const std::string& line) {
    bool created = true;
    int opened = ::open(receipts.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC,
                        versions::kWorkFileMode);
    if (opened < 0 && errno == EEXIST) {
        created = false;
        opened = ::open(receipts.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (opened < 0) return kw::os_error(errno);
    kw::files::Fd fd(opened);
    if (auto written = kw::files::write_all(fd.get(), line.data(), line.size()); !written)
        return written;
    if (auto synced = kw::files::sync_descriptor(fd.get()); !synced) return synced;
    if (::close(fd.release()) != 0 && errno != EINTR) return kw::os_error(errno);
    if (created) return sync_folder(receipts);
    return {};
}

// Receipt key ("out3", "back3") -> identity of the copy; a later line wins.
using Receipts = std::unordered_map<std::string, std::string>;

kw::Status read_receipts(const std::string& path, Receipts& receipts) {
    auto found = probe(path);
    if (!found) return found.take_error();
    if (!found->exists) return {};
    auto content = read_text(path);
    if (!content) return content.take_error();
    for (auto line : lines_of(*content)) {
        auto fields = split_tabs(line);
        if (fields.size() != 2) continue;
        receipts[std::string(fields[0])] = std::string(fields[1]);
    }
    return {};
}

kw::Result<std::string> build_plan(std::string_view sources, const std::string& destination) {
    if (destination.empty() || destination.front() != '/') return fail(kChooseFolder);
    struct stat st {};
    if (::lstat(destination.c_str(), &st) != 0) return kw::os_error(errno);
    if (!S_ISDIR(st.st_mode)) return fail(kChooseFolder);

    std::set<std::string, path_order::Less> files;
    std::set<std::string, path_order::Less> stems;  // the sources without extension
    for (auto source : lines_of(sources)) {
        if (source.empty() || source.front() != '/' || !photo_rules::is_supported(source))
            return fail(kSelectPhotoFiles);
        files.emplace(source);
    }
    std::vector<std::string> folders;
    {
        std::set<std::string, path_order::Less> seen;
        for (const auto& source : files) {
            stems.insert(path_order::without_extension(source));
            auto folder = path_order::folder_of(source);
            if (folder && seen.insert(*folder).second) folders.push_back(*folder);
        }
    }

    for (const auto& folder : folders) {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
        if (!dir) return kw::os_error(errno);
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (entry == nullptr) {
                if (errno != 0) return kw::os_error(errno);
                break;
            }
            std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            std::string path = kw::files::join(folder, name);
            std::optional<std::string> key = path_order::sidecar_key(path);
            if (!key && (photo_rules::is_raw(path) || photo_rules::is_jpeg(path)))
                key = path_order::without_extension(path);
            if (key && stems.contains(*key)) files.insert(std::move(path));
        }
    }

    std::string plan;
    std::unordered_set<std::string> planned;  // lower-cased destinations
    for (const auto& file : files) {
        auto name = photo_rules::file_name(file);
        if (!name) return fail(kMissingFilename);
        const std::string target = kw::files::join(destination, *name);
        if (auto checked = text(target); !checked) return checked.take_error();
        if (!planned.insert(kw::unicode::lower_utf8(target)).second)
            return kw::Error{std::string(kNameInUse) + target};
        auto occupied = probe(target);
        if (!occupied) return occupied.take_error();
        if (occupied->exists) return kw::Error{std::string(kNameInUse) + target};

        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0) return kw::os_error(errno);
        if (!S_ISREG(info.st_mode)) return fail(kRegularOnly);
        auto stamp = versions::stamp_of(info);
        if (!stamp) return fail(kNoIdentity);
        if (auto checked = text(file); !checked) return checked.take_error();
        plan += *stamp;
        plan += '\t';
        plan += file;
        plan += '\t';
        plan += target;
        plan += '\n';
    }
    if (plan.empty()) return fail(kSelectPhotos);
    return plan;
}

// One journal line as it is about to be carried out.
struct Step {
    std::string expected;  // identity the file to move must have
    std::string from;
    std::string to;
    size_t index = 0;
    bool across = false;        // the file and the to folder lie on different devices
    bool both_present = false;  // an interrupted undo left identical copies at both places
    bool stray_copy = false;    // undo: the move's copy of a file that stayed at its source
    bool second_name = false;   // undo: the file under both names (a link not yet unlinked)
};

// True when both paths name one file (a hard link), links not followed.
bool same_file(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 &&
           kw::files::same_file(first, second);
}

kw::Result<std::vector<Step>> prepare(const std::vector<Line>& lines, bool undo,
                                      const Receipts& receipts) {
    std::vector<Step> steps;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        Step step;
        step.index = i;
        step.from = undo ? line.destination : line.source;
        step.to = undo ? line.source : line.destination;
        const std::string number = std::to_string(i);
        auto out = receipts.find("out" + number);
        step.expected = out != receipts.end() ? out->second : line.stamp;
        auto back = receipts.find("back" + number);
        const std::string& back_expected = back != receipts.end() ? back->second : line.stamp;

        if (undo) {
            auto at_source = probe(line.source);
            if (!at_source) return at_source.take_error();
            if (at_source->holds(back_expected)) {
                auto at_destination = probe(line.destination);
                if (!at_destination) return at_destination.take_error();
                if (!at_destination->exists) continue;  // untouched or already back
                if (same_file(line.source, line.destination)) {
                    // A rename by link and unlink stopped between the two: one file under
                    // both names. Dropping the destination name finishes the way back.
                    step.second_name = true;
                    steps.push_back(std::move(step));
                    continue;
                }
                step.both_present = true;
            } else if (at_source->exists) {
                // The file never left its source, though it changed since (another program
                // touched it during the move): the line is untouched. A copy the move made of
                // it across volumes, still as its receipt says, is the move's own and goes.
                auto at_destination = probe(line.destination);
                if (!at_destination) return at_destination.take_error();
                if (!at_destination->exists) continue;
                if (out == receipts.end() || !at_destination->holds(out->second))
                    return kw::Error{std::string(kOccupied) + step.to};
                step.stray_copy = true;
                steps.push_back(std::move(step));
                continue;
            }
        }
        if (!step.both_present) {
            auto target = probe(step.to);
            if (!target) return target.take_error();
            if (target->exists) return kw::Error{std::string(kOccupied) + step.to};
        }
        auto file = probe(step.from);
        if (!file) return file.take_error();
        if (!file->holds(step.expected)) return kw::Error{std::string(kOccupied) + step.to};

        auto from_device = volume(step.from);
        if (!from_device) return from_device.take_error();
        auto to_folder = path_order::folder_of(step.to);
        if (!to_folder) return fail(kMissingParent);
        auto to_device = volume(*to_folder);
        if (!to_device) return to_device.take_error();
        step.across = *from_device != *to_device;

        if (step.both_present) {
            auto same = copying::identical(step.from, step.to);
            if (!step.across || !same || !*same) return fail(kBothUnverified);
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// A journal that cannot be carried out as it stands: a line cut short (a torn write, bytes
// appended) or a NUL byte, which would also cut the text the review hands back. Refused,
// and set aside under its ".previous" name so that the next move and undo work again; no
// photo is touched.
bool incomplete(std::string_view journal_text, const kw::Result<std::vector<Line>>& lines) {
    if (journal_text.find('\0') != std::string_view::npos) return true;
    return !lines && lines.error().message == kIncompleteJournal;
}

kw::Error set_incomplete_aside(const std::string& path) {
    const std::string aside = set_aside_path(path, now_nanoseconds());
    if (auto moved = kw::files::rename_exclusive(path, aside); !moved) return moved.take_error();
    if (auto synced = sync_folder(aside); !synced) return synced.take_error();
    return kw::Error{std::string(kIncompleteJournal) + std::string(kSetAside) + aside};
}

// A move may start only when the active journal (if any) is fully done: each of its files
// is at its destination with the identity it had in the plan.
kw::Status check_previous(const Journals& journals) {
    auto found = probe(journals.active);
    if (!found) return found.take_error();
    if (!found->exists) return {};
    auto content = read_text(journals.active);
    if (!content) return content.take_error();
    auto lines = parse(*content);
    if (incomplete(*content, lines)) return set_incomplete_aside(journals.active);
    if (!lines) return lines.take_error();
    for (const auto& line : *lines) {
        auto destination = probe(line.destination);
        if (!destination || !destination->holds(line.stamp)) return fail(kPreviousIncomplete);
        // Moved by link, but the source name was not removed yet.
        if (same_file(line.source, line.destination)) return fail(kPreviousIncomplete);
    }
    return {};
}

kw::Status start_move(const Journals& journals, std::string_view plan) {
    if (auto previous = check_previous(journals); !previous) return previous;
    for (const auto* path : {&journals.active, &journals.completed, &journals.receipts})
        if (auto aside = set_aside(*path); !aside) return aside;
    return write_journal(journals.active, plan);
}

bool still(const std::string& path, const std::string& expected) {
    auto found = probe(path);
    return found && found->holds(expected);
}

// Across volumes: copy, receipt, publish, verify, record, remove. The receipt is flushed
// before the copy takes its final name, so a copy found at the to path always has one and
// an interrupted step can be told apart from a file someone else put there.
kw::Status carry_across(const Step& step, bool undo, const Journals& journals) {
    std::optional<std::string> receipt_identity;
    if (!step.both_present) {
        auto folder = path_order::folder_of(step.to);
        if (!folder) return fail(kMissingParent);
        auto staged = copying::stage(step.from, *folder);
        if (!staged) return staged.take_error();
        auto copy_identity = identity(staged->path());
        if (!copy_identity) return copy_identity.take_error();
        const std::string line = std::string(undo ? "back" : "out") + std::to_string(step.index) + "\t" +
                                 *copy_identity + "\n";
        if (auto receipted = append_receipt(journals.receipts, line); !receipted) return receipted;
        if (auto published = copying::publish(staged->path(), step.to); !published) return published;
        receipt_identity = std::move(*copy_identity);
    }

    auto copied = identity(step.to);
    if (!copied) return copied.take_error();
    auto same = copying::identical(step.from, step.to);
    if (!same || !*same || !still(step.from, step.expected) || !still(step.to, *copied) ||
        (receipt_identity && *receipt_identity != *copied))
        return fail(kVerificationFailed);
    versions::record(step.from, step.to, versions::LinksLogAction::move);
    if (!still(step.from, step.expected) || !still(step.to, *copied)) return fail(kChangedBothRetained);
    if (::unlink(step.from.c_str()) != 0) return kw::os_error(errno);
    return {};
}

kw::Result<std::string> move_files(const std::vector<Step>& steps, bool undo, const Journals& journals,
                                   const MovedFunction& moved) {
    for (const auto& step : steps) {
        if (step.stray_copy || step.second_name) {
            if (!still(step.from, step.expected) || (step.second_name && !same_file(step.from, step.to)))
                return fail(kSourceChanged);
            if (::unlink(step.from.c_str()) != 0) return kw::os_error(errno);
            if (auto synced = sync_folder(step.from); !synced) return synced.take_error();
            if (step.second_name && moved) moved(step.from, step.to);
            continue;
        }
        struct stat st {};
        if (::lstat(step.from.c_str(), &st) != 0) return kw::os_error(errno);
        auto now = versions::stamp_of(st);
        if (!now || *now != step.expected) return fail(kSourceChanged);

        if (!step.across) {
            if (auto renamed = copying::publish(step.from, step.to); !renamed)
                return kw::Error{step.from + std::string(kRecovery) + renamed.error().message,
                                 renamed.error().os_code};
            versions::record(step.from, step.to, versions::LinksLogAction::rename);
        } else if (auto carried = carry_across(step, undo, journals); !carried) {
            return carried.take_error();
        }
        if (moved) moved(step.from, step.to);
    }
    return std::string();
}

kw::Result<std::string> run_locked(const Request& request, const std::string& work_root) {
    const Journals journals = Journals::in(work_root);
    const Action action = action_of(request.action);
    // A journal half-written by a killed move is of no use to anyone (the journal appears
    // whole or not at all): it goes before anything reads the work root.
    copying::remove_stale_temporaries(work_root);
    const bool undoing = action == Action::undo || action == Action::review_undo;

    std::string acted_on;
    std::string journal_read;
    if (undoing) {
        struct stat st {};
        journal_read = ::lstat(journals.active.c_str(), &st) == 0 ? journals.active : journals.completed;
        auto content = read_text(journal_read);
        if (!content || !kw::unicode::is_valid_utf8(*content)) return fail(kNoJournal);
        acted_on = std::move(*content);
    } else {
        auto plan = build_plan(request.sources, request.destination);
        if (!plan) return plan.take_error();
        acted_on = std::move(*plan);
    }
    auto lines = parse(acted_on);
    if (undoing && incomplete(acted_on, lines)) return set_incomplete_aside(journal_read);
    if (!lines) return lines.take_error();

    if (action == Action::review || action == Action::review_undo) return acted_on;
    if (request.reviewed_plan != acted_on) return fail(kReviewAgain);

    if (action == Action::copy) {
        for (const auto& line : *lines) {
            if (auto copied = copying::copy_exact(line.source, line.destination); !copied)
                return copied.take_error();
            versions::record(line.source, line.destination, versions::LinksLogAction::copy);
        }
        return std::string("Files copied.");
    }
    if (action != Action::move && action != Action::undo) return fail(kUnknownAction);

    Receipts receipts;
    if (action == Action::undo) {
        if (auto read = read_receipts(journals.receipts, receipts); !read) return read.take_error();
    }
    auto steps = prepare(*lines, action == Action::undo, receipts);
    if (!steps) return steps.take_error();

    if (action == Action::move) {
        if (auto started = start_move(journals, acted_on); !started) return started.take_error();
    }
    if (auto done = move_files(*steps, action == Action::undo, journals, request.moved); !done)
        return done.take_error();

    if (action == Action::move) {
        if (auto finished = kw::files::rename_exclusive(journals.active, journals.completed); !finished)
            return finished.take_error();
        if (auto synced = sync_folder(journals.completed); !synced) return synced.take_error();
        return std::string("Files moved.");
    }
    // The recovery of a killed move also clears the temporaries its copies left in the
    // folders it wrote to, before the journal that names those folders goes.
    std::set<std::string> folders;
    for (const auto& line : *lines)
        for (const auto* path : {&line.source, &line.destination})
            if (auto folder = path_order::folder_of(*path)) folders.insert(*folder);
    for (const auto& folder : folders) copying::remove_stale_temporaries(folder);
    if (::unlink(journal_read.c_str()) != 0) return kw::os_error(errno);
    if (auto synced = sync_folder(journal_read); !synced) return synced.take_error();
    return std::string("Move undone.");
}

}  // namespace

Action action_of(std::string_view word) {
    if (word == "review") return Action::review;
    if (word == "copy") return Action::copy;
    if (word == "move") return Action::move;
    if (word == "reviewUndo") return Action::review_undo;
    if (word == "undo") return Action::undo;
    return Action::unknown;
}

Journals Journals::in(const std::string& work_root) {
    return {kw::files::join(work_root, kJournalName), kw::files::join(work_root, kCompletedName),
            kw::files::join(work_root, kReceiptsName)};
}

std::string set_aside_path(const std::string& path, std::uint64_t nanoseconds) {
    return path_order::without_extension(path) + "." + std::to_string(nanoseconds) + ".previous";
}

kw::Result<std::vector<Line>> parse(std::string_view text) {
    std::vector<Line> lines;
    for (auto one : lines_of(text)) {
        auto fields = split_tabs(one);
        if (fields.size() != 3) return fail(kIncompleteJournal);
        auto source = fields[1];
        auto destination = fields[2];
        if (source.empty() || destination.empty() || source.front() != '/' || destination.front() != '/')
            return fail(kInvalidJournal);
        auto source_name = photo_rules::file_name(source);
        auto destination_name = photo_rules::file_name(destination);
        if (!source_name || !destination_name || *source_name != *destination_name)
            return fail(kInvalidJournal);
        lines.push_back({std::string(fields[0]), std::string(source), std::string(destination)});
    }
    return lines;
}

kw::Result<std::string> identity(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return kw::os_error(errno);
    auto stamp = versions::stamp_of(st);
    if (!stamp) return fail(kNoIdentity);
    return *stamp;
}

kw::Result<std::string> text(const std::string& path) {
    if (!kw::unicode::is_valid_utf8(path) || path.find_first_of("\t\n\r") != std::string::npos)
        return fail(kUnsupportedFilename);
    return path;
}

kw::Result<std::uint64_t> volume(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return kw::os_error(errno);
    return static_cast<std::uint64_t>(st.st_dev);
}

kw::Result<std::string> run(const Request& request) {
    Busy busy;
    if (!busy.held()) return fail(kBusy);
    if (!request.work_root) return fail(kNoStorage);
    return run_locked(request, *request.work_root);
}

}  // namespace transfer

extern "C" void kw_transfer(const char* sources, const char* destination, const char* action,
                            const char* reviewed_plan, void* ctx,
                            void (*callback)(void* ctx, const char* a, const char* b, int kind)) {
    if (sources == nullptr || destination == nullptr || action == nullptr || reviewed_plan == nullptr ||
        callback == nullptr)
        return;
    if (!kw::unicode::is_valid_utf8(sources) || !kw::unicode::is_valid_utf8(action) ||
        !kw::unicode::is_valid_utf8(reviewed_plan))
        return;
    kw::Result<std::string> outcome = std::string();
    try {
        transfer::Request request{versions::work_root(),
                                  sources,
                                  destination,
                                  action,
                                  reviewed_plan,
                                  [&](const std::string& from, const std::string& to) {
                                      callback(ctx, from.c_str(), to.c_str(), 2);
                                  }};
        outcome = transfer::run(request);
    } catch (...) {
        // Only allocation can throw here; whatever was done stays done and journalled.
        outcome = kw::os_error(ENOMEM);
    }
    if (outcome)
        callback(ctx, outcome->c_str(), nullptr, 0);
    else
        callback(ctx, outcome.error().message.c_str(), nullptr, 1);
}
