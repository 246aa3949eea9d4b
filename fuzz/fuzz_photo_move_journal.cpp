// The core's photo-move journal ("photo-move-v1.tsv" in the work root) as the undo of a
// move reads it: the line parser, and the review of the undo through the transfer's own
// entry, which reads the journal file (setting an incomplete one aside in the work root).
//
// Input (at most 256 KiB): the journal's text. "$R" stands for the work root, so that lines
// can name files that exist. Each fuzzer process makes its own work root with two photos
// and removes it at exit; the review only reads and renames inside it.

#include "core/kw.h"
#include "core/transfer.h"
#include "core/versions.h"
#include "fuzz/fuzz_support.h"

#include <filesystem>
#include <string>

namespace {

constexpr std::size_t kMaxInput = 256u << 10;

const std::string& root() {
    static const std::string made = [] {
        const std::string path = fuzz::process_folder("kw-fuzz-move");
        std::filesystem::create_directories(path + "/Shoot/Picked");
        fuzz::write_whole(path + "/Shoot/IMG_0001.CR3", "raw");
        fuzz::write_whole(path + "/Shoot/Picked/IMG_0002.CR3", "moved raw");
        return path;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    const std::string& r = root();
    const std::string text = fuzz::expanded(fuzz::text_of(data, size), {{'R', r}});
    if (auto lines = transfer::parse(text); lines.ok()) {
        for (const transfer::Line& line : *lines) {
            fuzz::check(!line.source.empty() && line.source.front() == '/', "a source is absolute");
            fuzz::check(!line.destination.empty() && line.destination.front() == '/', "a destination is absolute");
            fuzz::touch(line.stamp);
        }
    } else {
        fuzz::touch(lines.error().message);
    }

    const transfer::Journals journals = transfer::Journals::in(r);
    fuzz::write_whole(journals.active, text);
    transfer::Request request;
    request.work_root = r;
    request.action = "reviewUndo";
    auto reviewed = transfer::run(request);
    if (reviewed.ok()) {
        fuzz::check(transfer::parse(*reviewed).ok(), "a reviewed undo is a journal that parses");
        fuzz::touch(*reviewed);
    } else {
        fuzz::touch(reviewed.error().message);
    }
    // An incomplete journal is set aside under a name of its own: clear the root for the next input.
    for (const auto& entry : std::filesystem::directory_iterator(r))
        if (entry.is_regular_file()) std::filesystem::remove(entry.path());
    return 0;
}
