// The marks file ("Marks.plist"), as it may come from another machine: read by the store,
// an entry looked up, a mark saved and the saved file read again.
//
// Input: any bytes (at most 1 MiB), written as the marks file of a fresh store.

#include "marks/KWSelectionMarks.h"
#include "fuzz/fuzz_support.h"

#include <string>

namespace {

constexpr std::size_t kMaxInput = 1u << 20;

struct Place {
    std::string folder, marks, photo;
};

const Place& place() {
    static const Place made = [] {
        const std::string folder = fuzz::process_folder("kw-fuzz-marks");
        Place place = {folder, folder + "/Marks.plist", folder + "/IMG_0001.CR2"};
        fuzz::write_whole(place.photo, "raw");
        return place;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    const Place& p = place();
    fuzz::write_whole(p.marks, fuzz::text_of(data, size));
    KWSelectionMarks store(p.marks);
    fuzz::check(store.entries().is_object(), "entries are an object");
    fuzz::touch_json(store.entries());
    fuzz::touch_json(store.marksForPath(p.photo));
    if (store.unreadable()) return 0;
    if (!store.setValue(3, "rating", {p.photo})) return 0;
    KWSelectionMarks again(p.marks);
    fuzz::check(!again.unreadable(), "a saved marks file reads again");
    fuzz::check(again.marksForPath(p.photo).value("rating", nlohmann::json()) == 3, "the saved mark reads back");
    return 0;
}
