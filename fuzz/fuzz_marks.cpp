// The marks file ("Marks.plist"), as it may come from another machine: read by the store,
// an entry looked up, a mark saved and the saved file read again.
//
// Input: any bytes (at most 1 MiB), written as the marks file of a fresh store.

#include "marks/KWSelectionMarks.h"
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr std::size_t kMaxInput = 1u << 20;

struct Place {
    std::string folder, marks, photo;
};

// A scratch folder removed when the process ends.
struct Scratch {
    Place place;
    Scratch() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kw-fuzz-marks-XXXXXX";
        fuzz::check(::mkdtemp(pattern.data()) != nullptr, "a scratch folder");
        place = {pattern, pattern + "/Marks.plist", pattern + "/IMG_0001.CR2"};
        std::ofstream(place.photo) << "raw";
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(place.folder, ignored);
    }
};

const Place& place() {
    static const Scratch scratch;
    return scratch.place;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    const Place& p = place();
    {
        std::ofstream out(p.marks, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    KWSelectionMarks store(p.marks);
    fuzz::check(store.entries().is_object(), "entries are an object");
    fuzz::touch(store.entries().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    fuzz::touch(store.marksForPath(p.photo).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (store.unreadable()) return 0;
    if (!store.setValue(3, "rating", {p.photo})) return 0;
    KWSelectionMarks again(p.marks);
    fuzz::check(!again.unreadable(), "a saved marks file reads again");
    fuzz::check(again.marksForPath(p.photo).value("rating", nlohmann::json()) == 3, "the saved mark reads back");
    return 0;
}
