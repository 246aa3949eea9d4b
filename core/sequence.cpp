/*
 * Works out new stems for a list of photos from the numbering already in that list. compute
 * settles the mode and the one series that counts, gathers the occupied places of that series and
 * checks the listed ones; then it either renumbers all names or gives each new photo a letter
 * after a number. A stem belongs to the series when prefix and digit count both match, and the
 * other names are treated as new photos. The first problem ends the run with a message, so no
 * partial list is returned. The C entry point validates the texts and reports through a callback.
 */
#include "core/sequence.h"
#include "core/kw.h"

#include "platform/foundation/unicode.h"

#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace sequence {

namespace {

constexpr const char* kManualRenumber = "Use a numbered example without = to renumber.";
constexpr const char* kMissingCapture =
    "Assign missing capture times first, or use =042 for manual insertion.";
constexpr const char* kNoNeighbours =
    "Include numbered neighbours or type an existing stem such as 042.";
constexpr const char* kSelectExample =
    "Select the example photo too. Enter its name without the extension.";
constexpr const char* kSeveral =
    "Several sequences found. Enter one selected numbered stem, e.g. Wedding_042.";
constexpr const char* kNotNumbered = "Enter an existing numbered name.";
constexpr const char* kLettered = "Use a number without a letter.";
constexpr const char* kManualOnlyAnchor = "For manual placement select only the anchor and new photos.";
constexpr const char* kOrderConflict =
    "Number order conflicts with capture time. Check clocks or use =042 with only the anchor and "
    "new photos.";
constexpr const char* kNoNumbered = "Include a numbered photo.";
constexpr const char* kRangeOccupied = "Number range occupied or too narrow. Include the complete series.";
constexpr const char* kNoPreceding =
    "Include the preceding photo or choose a manual anchor with =042.";
constexpr const char* kNoSuffix = "No suffix available after this number.";
constexpr const char* kNoFreeLetter =
    "No free letter before the next photo. Use manual placement or renumber.";

kw::Error failure(const char* message) { return kw::Error{message, 0}; }

// Lines split at "\n"; "\r\n" counts as one break; a final break adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        // The "\r" goes only when a "\n" follows it, so one at the very end of the text stays part
        // of the last name. Blank lines in the middle are kept as empty names.
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (feed == std::string_view::npos) break;
        text.remove_prefix(feed + 1);
    }
    return lines;
}

// Width is part of the identity: "IMG_42" and "IMG_042" belong to different series. The prefix is
// a view into the caller's text.
struct Series {
    std::string_view prefix;
    size_t width = 0;
    bool operator<(const Series& other) const {
        return std::tie(prefix, width) < std::tie(other.prefix, other.width);
    }
};

using Place = std::pair<uint64_t, char>;  // (number, letter); no letter (0) before 'a'

std::optional<Parts> in_series(std::string_view stem, const Series& series) {
    auto p = parts(stem);
    if (!p || p->prefix != series.prefix || p->width != series.width) return std::nullopt;
    return p;
}

// Zeros pad up to the width and a longer number is not cut: number 7 with width 3 and letter 'b'
// gives "007b".
std::string format(const Series& series, uint64_t number, char letter) {
    std::string digits = std::to_string(number);
    std::string out(series.prefix);
    if (digits.size() < series.width) out.append(series.width - digits.size(), '0');
    out.append(digits);
    if (letter != 0) out.push_back(letter);
    return out;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out.append(names[i]);
    }
    return out;
}

}  // namespace

// Reads from the end: "Wedding_042a" gives the letter a, then width 3 and number 42, and leaves
// "Wedding_". A word such as "portrait" gives up its final t as a letter, has no digits before it
// and yields nothing.
std::optional<Parts> parts(std::string_view stem) {
    if (stem.empty()) return std::nullopt;
    Parts p;
    if (stem.back() >= 'a' && stem.back() <= 'z') {
        p.letter = stem.back();
        stem.remove_suffix(1);
    }
    size_t begin = stem.size();
    while (begin > 0 && stem[begin - 1] >= '0' && stem[begin - 1] <= '9') --begin;
    p.width = stem.size() - begin;
    // Sixteen digits keep every number and its successors far inside 64 bits.
    if (p.width < 1 || p.width > 16) return std::nullopt;
    for (char c : stem.substr(begin)) p.number = p.number * 10 + static_cast<uint64_t>(c - '0');
    p.prefix = stem.substr(0, begin);
    return p;
}

kw::Result<std::string> compute(std::string_view names_text, std::string_view occupied_text,
                                std::string_view example, bool renumber, bool missing_capture) {
    // Must be read before the next line strips the leading "=" signs. A bare "=" leaves manual
    // mode with an empty example.
    const bool manual = !example.empty() && example.front() == '=';
    while (!example.empty() && example.front() == '=') example.remove_prefix(1);
    const Mode mode = manual ? Mode::manual : renumber ? Mode::renumber : Mode::by_capture_time;

    if (manual && renumber) return failure(kManualRenumber);
    if (!manual && missing_capture) return failure(kMissingCapture);
    const auto names = lines_of(names_text);
    if (names.empty()) return failure(example.empty() ? kNoNeighbours : kSelectExample);

    Series series;
    if (example.empty()) {
        // Without an example, one prefix and width must occur at least twice among the stems that
        // have no letter. 041 and 042 are enough, 042 and 042a are not, and two such series are
        // ambiguous.
        std::map<Series, size_t> counts;
        for (auto name : names)
            if (auto p = parts(name); p && p->letter == 0) ++counts[Series{p->prefix, p->width}];
        size_t found = 0;
        for (const auto& [candidate, count] : counts)
            if (count >= 2) {
                series = candidate;
                ++found;
            }
        if (found == 0) return failure(kNoNeighbours);
        if (found > 1) return failure(kSeveral);
    } else {
        bool listed = false;
        for (auto name : names) listed = listed || name == example;
        if (!listed) return failure(kSelectExample);
        auto p = parts(example);
        if (!p) return failure(kNotNumbered);
        if (p->letter != 0) return failure(kLettered);
        series = Series{p->prefix, p->width};
    }

    // Stems of another prefix or width are left out, since they cannot equal a name that format
    // builds for this series.
    std::set<Place> occupied;
    for (auto stem : lines_of(occupied_text))
        if (auto p = in_series(stem, series)) occupied.insert({p->number, p->letter});

    std::optional<Place> previous;
    std::optional<uint64_t> smallest;
    for (auto name : names) {
        auto p = in_series(name, series);
        if (!p) continue;
        const Place place{p->number, p->letter};
        if (mode == Mode::manual && name != example) return failure(kManualOnlyAnchor);
        if (mode == Mode::by_capture_time) {
            // Places must rise strictly: 042, 042a, 043 passes, while 043 before 042, or 042
            // twice, stops here. The look-ahead further down relies on this order.
            if (previous && !(*previous < place)) return failure(kOrderConflict);
            previous = place;
        }
        if (!smallest || p->number < *smallest) smallest = p->number;
    }
    if (!smallest) return failure(kNoNumbered);

    std::vector<std::string> result;
    result.reserve(names.size());
    if (mode == Mode::renumber) {
        for (size_t i = 0; i < names.size(); ++i) {
            // Numbers follow the list order, whatever the old ones were: 050, a new photo and 048
            // become 048, 049 and 050.
            const uint64_t number = *smallest + i;
            // With width 2 and a start at 98 the third photo fails, as 100 needs three digits. An
            // occupied 049a does not block 049, because only places without a letter are looked
            // up.
            if (std::to_string(number).size() > series.width || occupied.count({number, 0}))
                return failure(kRangeOccupied);
            result.push_back(format(series, number, 0));
        }
        return joined(result);
    }

    std::optional<Place> current;
    // parts(example) has a value here: a given example was parsed above, and an empty one already
    // failed in the loop over the series, where no member equals it. Setting the anchor before the
    // loop lets photos listed ahead of it take letters too: new, 042, new gives 042a, 042, 042b.
    if (mode == Mode::manual) current = Place{parts(example)->number, 0};
    for (size_t i = 0; i < names.size(); ++i) {
        if (auto p = in_series(names[i], series)) {
            if (mode == Mode::by_capture_time) current = Place{p->number, p->letter};
            result.emplace_back(names[i]);
            continue;
        }
        if (!current) return failure(kNoPreceding);
        // The next letter after the current one that no file of the series holds yet.
        char letter = 0;
        // After 'z' the start lies past the range, so the loop does not run and letter stays 0.
        // With 042a occupied, a photo after 042 gets 042b.
        for (char l = current->second == 0 ? 'a' : static_cast<char>(current->second + 1);
             l >= 'a' && l <= 'z'; ++l)
            if (!occupied.count({current->first, l})) {
                letter = l;
                break;
            }
        if (letter == 0) return failure(kNoSuffix);
        if (mode == Mode::by_capture_time) {
            // Checking the nearest later member is enough, because the listed places rise
            // strictly. In 042, new, 042a the new place would be 42a, which is not below 42a, so
            // the run fails; with 043 next it passes.
            for (size_t k = i + 1; k < names.size(); ++k) {
                auto next = in_series(names[k], series);
                if (!next) continue;
                if (!(Place{current->first, letter} < Place{next->number, next->letter}))
                    return failure(kNoFreeLetter);
                break;
            }
        }
        result.push_back(format(series, current->first, letter));
        // Moves the place on, so that a second new photo in a row gets the following letter: 042a,
        // then 042b.
        current->second = letter;
    }
    return joined(result);
}

}  // namespace sequence

extern "C" void kw_sequence(const char* names, const char* occupied, const char* example,
                            int renumber, int missing_capture, void* ctx,
                            kw_sequence_callback callback) {
    if (names == nullptr || occupied == nullptr || example == nullptr || callback == nullptr) return;
    // Invalid text ends the call without any callback, so the caller gets neither a result nor an
    // error.
    if (!kw::unicode::is_valid_utf8(names) || !kw::unicode::is_valid_utf8(occupied) ||
        !kw::unicode::is_valid_utf8(example))
        return;
    // The text handed to the callback belongs to `result` and is gone once this function returns.
    // The last argument tells names (false) from an error message (true).
    auto result = sequence::compute(names, occupied, example, renumber != 0, missing_capture != 0);
    if (result)
        callback(ctx, result->c_str(), false);
    else
        callback(ctx, result.error().message.c_str(), true);
}
