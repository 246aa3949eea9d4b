/*
 * Converts between JSON values and libplist trees, and checks binary property lists before
 * libplist parses them. parse_binary() first runs binary_is_bounded() over the raw bytes, which
 * follows the object references with its own stack and adds up what they expand to; only a list
 * that passes reaches libplist. The resulting tree goes through from_node() into the recursive
 * read(), and to_node() makes the opposite trip. Dates can pass both ways as binary values tagged
 * with kDateSubtype. Failure is reported by a null node, a false return or the `ok` flag.
 */
#include "platform/foundation/plist_json.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace kw::plist {

// Frees the node together with its children, so a Node may only own a tree that has no parent; a
// child borrowed from a container must stay a plain plist_t.
void NodeFree::operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }

void MallocFree::operator()(void* p) const { std::free(p); }

// Builds the tree from the bottom up by recursion. When a child fails, the null return passes up
// through the callers, and each partly filled container is freed by its Node on the way.
Node to_node(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::object: {
        Node dict(plist_new_dict());
        for (const auto& [key, item] : value.items()) {
            // A NUL inside a key would silently shorten it on the C side.
            if (key.find('\0') != std::string::npos) return nullptr;
            Node child = to_node(item);
            if (!child) return nullptr;
            // The container takes ownership of the child, hence release(); keeping it in the Node
            // as well would free it twice.
            plist_dict_set_item(dict.get(), key.c_str(), child.release());
        }
        return dict;
    }
    case Type::array: {
        Node array(plist_new_array());
        for (const auto& item : value) {
            Node child = to_node(item);
            if (!child) return nullptr;
            plist_array_append_item(array.get(), child.release());
        }
        return array;
    }
    case Type::string: {
        const auto& text = value.get_ref<const std::string&>();
        if (text.find('\0') != std::string::npos) return nullptr;
        return Node(plist_new_string(text.c_str()));
    }
    case Type::boolean:
        return Node(plist_new_bool(value.get<bool>() ? 1 : 0));
    case Type::number_integer:
        // Property lists keep 8-byte integers signed; libplist carries them as the same 64 bits.
        return Node(plist_new_uint(static_cast<std::uint64_t>(value.get<std::int64_t>())));
    case Type::number_unsigned:
        return Node(plist_new_uint(value.get<std::uint64_t>()));
    case Type::number_float:
        return Node(plist_new_real(value.get<double>()));
    case Type::binary: {
        const auto& bytes = value.get_binary();
        // A value with the date subtype but a size other than 8 bytes is not a date and falls
        // through to plain data.
        if (bytes.has_subtype() && bytes.subtype() == kDateSubtype && bytes.size() == sizeof(double)) {
            double seconds = 0;
            std::memcpy(&seconds, bytes.data(), sizeof seconds);
            // libplist keeps dates as 32-bit seconds: a date read from a hostile file may lie
            // beyond them (or be no number at all).
            if (!std::isfinite(seconds)) return nullptr;
            // Converting a double outside the int32 range to an integer is undefined behaviour, so
            // the clamp must come before the casts.
            seconds = std::clamp(seconds, double(INT32_MIN), double(INT32_MAX));
            double whole = 0;
            // modf gives both parts the sign of the input: -1.5 becomes -1 second and -500000
            // microseconds, which read() adds up to -1.5 again.
            const double fraction = std::modf(seconds, &whole);
            return Node(plist_new_date(static_cast<std::int32_t>(whole),
                                       static_cast<std::int32_t>(fraction * 1e6)));
        }
        return Node(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    case Type::null:
    case Type::discarded:
        return nullptr;
    }
    return nullptr;
}

namespace {

// Recursive worker behind from_node(). `ok` is only ever set to false here, never to true, so the
// caller must pass it in as true; every level checks it after each child and gives up with null.
nlohmann::json read(plist_t node, const ReadOptions& options, int depth, bool& ok) {
    // The root has depth 0 and scalars count too: with max_depth 1, {a: 5} is read, but {a: {b:
    // 5}} fails because the 5 sits at depth 2.
    if (!node || depth > options.max_depth) {
        ok = false;
        return nullptr;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        nlohmann::json object = nlohmann::json::object();
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        std::unique_ptr<void, MallocFree> iter_guard(iter);
        for (;;) {
            char* raw_key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &raw_key, &item);
            // The key is a malloc copy made for this step and is freed on each pass, also when the
            // loop ends. The item still belongs to the dictionary and must not be freed.
            std::unique_ptr<char, MallocFree> key(raw_key);
            if (!item) break;
            if (!key) {
                ok = false;
                return nullptr;
            }
            // Assigning through operator[] means that a repeated key keeps its last value.
            object[key.get()] = read(item, options, depth + 1, ok);
            if (!ok) return nullptr;
        }
        return object;
    }
    case PLIST_ARRAY: {
        nlohmann::json array = nlohmann::json::array();
        plist_array_iter iter = nullptr;
        plist_array_new_iter(node, &iter);
        std::unique_ptr<void, MallocFree> iter_guard(iter);
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, iter, &item);
            if (!item) break;
            array.push_back(read(item, options, depth + 1, ok));
            if (!ok) return nullptr;
        }
        return array;
    }
    case PLIST_STRING: {
        // libplist asserts on a string holding a NUL when asked for a copy; its own length
        // tells such a string apart, and it fails the read.
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        // strlen stops at the first NUL, so a shorter result than the stored length shows that the
        // string holds one.
        if (!text || std::strlen(text) != length) {
            ok = false;
            return nullptr;
        }
        return std::string(text, static_cast<std::size_t>(length));
    }
    case PLIST_KEY: {
        char* raw = nullptr;
        plist_get_key_val(node, &raw);
        std::unique_ptr<char, MallocFree> text(raw);
        return text ? std::string(text.get()) : std::string();
    }
    case PLIST_BOOLEAN: {
        std::uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return flag != 0;
    }
    case PLIST_UINT: {
        // libplist keeps integers as 64 bits; values above the signed range are the
        // negative integers of the file.
        std::uint64_t bits = 0;
        plist_get_uint_val(node, &bits);
        // With unsigned_integers set, 5 comes out unsigned, while 64 one bits lie above INT64_MAX
        // and take the signed return below as -1.
        if (options.unsigned_integers && bits <= static_cast<std::uint64_t>(INT64_MAX)) return bits;
        return static_cast<std::int64_t>(bits);
    }
    case PLIST_REAL: {
        double real = 0;
        plist_get_real_val(node, &real);
        return real;
    }
    case PLIST_DATE: {
        std::int32_t seconds = 0, micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        const double value = static_cast<double>(seconds) + static_cast<double>(micros) / 1e6;
        if (!options.tagged_dates) return value;
        std::vector<std::uint8_t> bytes(sizeof value);
        // The native bytes of the double are copied unchanged, which is the form to_node() expects
        // when it turns the value back into a date.
        std::memcpy(bytes.data(), &value, sizeof value);
        return nlohmann::json::binary(std::move(bytes), kDateSubtype);
    }
    case PLIST_DATA: {
        char* raw = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(node, &raw, &length);
        std::unique_ptr<char, MallocFree> bytes(raw);
        const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.get());
        // A null pointer gives an empty range whatever the length says, so no arithmetic is done
        // on null.
        return nlohmann::json::binary(std::vector<std::uint8_t>(begin, begin + (begin ? length : 0)));
    }
    case PLIST_UID: {
        std::uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        // A UID becomes an ordinary unsigned number; to_node() would write it back as an integer,
        // not as a UID.
        return uid;
    }
    default:
        ok = false;
        return nullptr;
    }
}

}  // namespace

namespace {

// Big-endian number of 1 to 8 bytes: 01 02 gives 258. Returns nullopt when the bytes are not all
// inside the span.
std::optional<std::uint64_t> read_be(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                     unsigned width) {
    // The offset is compared with the size first, because the subtraction after it would wrap
    // around for an offset past the end.
    if (width == 0 || width > 8 || offset > bytes.size() || bytes.size() - offset < width)
        return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value = (value << 8) | bytes[offset + i];
    return value;
}

// What the parsed tree keeps per node besides its payload (the node, its JSON value).
constexpr std::uint64_t kNodeAllowance = 64;

// Sums that stick at the maximum. A wrapped sum would look small and pass the limits it is meant
// to exceed.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                            : a + b;
}

}  // namespace

// Depth-first walk with an explicit stack. Each object is measured once and its expanded size is
// remembered, so an array of ten references to one 1000-byte string counts as 11 nodes and 64 + 10
// * 1064 = 10704 bytes without visiting the string again.
bool binary_is_bounded(std::span<const std::uint8_t> bytes, const BinaryBounds& bounds) {
    constexpr std::size_t kTrailer = 32;
    if (bytes.size() < 8 + kTrailer || std::memcmp(bytes.data(), "bplist00", 8) != 0) return false;
    const std::uint64_t trailer = bytes.size() - kTrailer;
    const unsigned offset_width = bytes[trailer + 6];
    const unsigned ref_width = bytes[trailer + 7];
    // These reads cannot fail, as the size check above has made sure that all 32 trailer bytes
    // exist; that is why the optionals are dereferenced directly.
    const std::uint64_t count = *read_be(bytes, trailer + 8, 8);
    const std::uint64_t top = *read_be(bytes, trailer + 16, 8);
    const std::uint64_t table = *read_be(bytes, trailer + 24, 8);
    if (offset_width < 1 || offset_width > 8 || ref_width < 1 || ref_width > 8) return false;
    // Limiting the object count here also limits the three vectors allocated below, which hold one
    // entry per object.
    if (count == 0 || count > bounds.max_nodes || top >= count) return false;
    // Dividing avoids the overflow that count * offset_width could have. With 10 bytes between
    // table and trailer and offsets of 2 bytes, 5 objects fit and a count of 6 is refused. Later
    // table lookups rely on this for each index below count.
    if (table < 8 || table > trailer || (trailer - table) / offset_width < count) return false;

    // A node's references (containers) and the bytes of its own payload.
    struct Shape {
        std::uint64_t first = 0;
        std::uint64_t children = 0;
        std::uint64_t payload = 0;
        bool dictionary = false;  // keys first, then values
    };
    auto is_string = [&](std::uint64_t index) {
        auto offset = read_be(bytes, table + index * offset_width, offset_width);
        if (!offset || *offset < 8 || *offset >= table) return false;
        const unsigned type = bytes[*offset] >> 4;
        return type == 0x5 || type == 0x6 || type == 0x7;
    };
    // Reads one object's marker: the high four bits give the type, the low four a size or count.
    // Returns nullopt when the object's offset is outside the object area or its contents are
    // refused.
    auto shape_of = [&](std::uint64_t index) -> std::optional<Shape> {
        auto offset = read_be(bytes, table + index * offset_width, offset_width);
        if (!offset || *offset < 8 || *offset >= table) return std::nullopt;
        const std::uint8_t marker = bytes[*offset];
        const unsigned type = marker >> 4;
        const unsigned low = marker & 0xF;
        switch (type) {
        case 0x0: return Shape{};
        case 0x1:
        // The low bits are a power of two, so 3 means 8 bytes; the cap at 4 counts larger values
        // as 16.
        case 0x2: return Shape{0, 0, std::uint64_t{1} << std::min(low, 4u)};
        case 0x3: return Shape{0, 0, 8};
        case 0x8: return Shape{0, 0, low + 1u};
        default: break;
        }
        std::uint64_t items = low;
        std::uint64_t first = *offset + 1;
        // A low part of 15 means that the real count follows as an integer object. For the bytes
        // 5F 10 14 the width is 1, the count is 20 and the characters begin 3 bytes after the
        // marker.
        if (items == 0xF) {
            if (first >= table) return std::nullopt;
            const std::uint8_t int_marker = bytes[first];
            if ((int_marker >> 4) != 0x1 || (int_marker & 0xF) > 3) return std::nullopt;
            const unsigned width = 1u << (int_marker & 0xF);
            auto value = read_be(bytes, first + 1, width);
            if (!value) return std::nullopt;
            items = *value;
            first += 1 + width;
        }
        // libplist asserts on a string or key holding a NUL (and this system never writes
        // one): such strings are refused with the list.
        auto holds_nul = [&](std::uint64_t unit) -> std::optional<bool> {
            // Refuses a count that would run past the object area before any character is read;
            // min() keeps the subtraction from wrapping when `first` is already beyond the table.
            if (items > (table - std::min(first, table)) / unit) return std::nullopt;
            for (std::uint64_t i = 0; i < items; ++i) {
                bool zero = true;
                // A unit is NUL only when all its bytes are zero, so the UTF-16 letter 00 41 is
                // accepted.
                for (std::uint64_t b = 0; b < unit; ++b) zero = zero && bytes[first + i * unit + b] == 0;
                if (zero) return true;
            }
            return false;
        };
        switch (type) {
        case 0x4: return Shape{0, 0, items};
        case 0x5:
        case 0x7: {
            auto nul = holds_nul(1);
            if (!nul || *nul) return std::nullopt;
            return Shape{0, 0, items};
        }
        // UTF-16 becomes UTF-8 of up to three bytes per unit.
        case 0x6: {
            auto nul = holds_nul(2);
            if (!nul || *nul) return std::nullopt;
            return Shape{0, 0, items * 3};
        }
        case 0xA:
        case 0xC:
        case 0xD: break;
        default: return Shape{};
        }
        if (type == 0xD) {
            // Checked before doubling, since a wrapped count would pass the room check that
            // follows.
            if (items > (std::numeric_limits<std::uint64_t>::max() / 2)) return std::nullopt;
            items *= 2;  // keys, then values
        }
        if (first > table || (table - first) / ref_width < items) return std::nullopt;
        return Shape{first, items, 0, type == 0xD};
    };

    // kOpen marks objects still on the stack, kDone those whose totals are final. Meeting an open
    // object again means that it contains itself.
    enum : std::uint8_t { kUnseen, kOpen, kDone };
    std::vector<std::uint8_t> state(count, kUnseen);
    // Expanded size of each finished node, saturated past the bounds.
    std::vector<std::uint64_t> nodes(count, 0), sizes(count, 0);
    struct Frame {
        std::uint64_t index;
        Shape shape;
        std::uint64_t next;
        std::uint64_t nodes;
        std::uint64_t bytes;
    };
    std::vector<Frame> stack;
    // Opens an object with itself as the first node and its payload plus the allowance as the
    // first bytes. Leaves take a stack frame too, so they count towards max_depth.
    auto push = [&](std::uint64_t index) -> bool {
        if (stack.size() >= bounds.max_depth) return false;
        auto shape = shape_of(index);
        if (!shape) return false;
        state[index] = kOpen;
        stack.push_back(Frame{index, *shape, 0, 1, saturating_add(shape->payload, kNodeAllowance)});
        return stack.back().bytes <= bounds.max_bytes;
    };
    auto add = [&](Frame& frame, std::uint64_t more_nodes, std::uint64_t more_bytes) {
        frame.nodes = saturating_add(frame.nodes, more_nodes);
        frame.bytes = saturating_add(frame.bytes, more_bytes);
        return frame.nodes <= bounds.max_nodes && frame.bytes <= bounds.max_bytes;
    };
    if (!push(top)) return false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.shape.children) {
            state[frame.index] = kDone;
            nodes[frame.index] = frame.nodes;
            sizes[frame.index] = frame.bytes;
            // Copied because `frame` refers to the stack element that pop_back() destroys, and its
            // totals are still to be added to the parent.
            const Frame done = frame;
            stack.pop_back();
            if (!stack.empty() && !add(stack.back(), done.nodes, done.bytes)) return false;
            continue;
        }
        auto child = read_be(bytes, frame.shape.first + frame.next * ref_width, ref_width);
        // The references of a dictionary hold all keys first: with 3 pairs there are 6 children,
        // and 0 to 2 are keys.
        const bool key = frame.shape.dictionary && frame.next < frame.shape.children / 2;
        // Must happen before push(), which may reallocate the stack and leave `frame` dangling.
        ++frame.next;
        if (!child || *child >= count || state[*child] == kOpen) return false;
        // libplist takes any object as a dictionary key and then asserts when it is read.
        if (key && !is_string(*child)) return false;
        // A shared object is charged again at its full expanded size for every further reference,
        // without another walk.
        if (state[*child] == kDone) {
            if (!add(frame, nodes[*child], sizes[*child])) return false;
            continue;
        }
        if (!push(*child)) return false;
    }
    return true;
}

// Searches the raw text without parsing it, so a reference inside a comment or CDATA section
// counts as well.
bool text_may_hold_nul(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return true;
    // Character references: "&#0;", "&#x00;" and the like.
    for (std::size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
        std::size_t i = at + 2;
        if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) ++i;
        const std::size_t digits = i;
        while (i < text.size() && text[i] == '0') ++i;
        // Only zeros up to the semicolon count: "&#x00;" matches, "&#10;" has no leading zero,
        // "&#0010;" stops at the 1, and "&#;" has no digits.
        if (i > digits && i < text.size() && text[i] == ';') return true;
    }
    return false;
}

Node parse_binary(std::span<const std::uint8_t> bytes, const BinaryBounds& bounds) {
    // libplist takes a 32-bit length, so a larger size has to be refused before the cast below
    // shortens it.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max() || !binary_is_bounded(bytes, bounds))
        return nullptr;
    // Starts as null so that a parse that produces no tree yields a null Node.
    plist_t raw = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &raw);
    return Node(raw);
}

// The const_cast is only there for libplist's handle type; read() uses nothing but getters and
// iterators on the tree, and the caller keeps ownership of it.
nlohmann::json from_node(const void* node, const ReadOptions& options, bool& ok) {
    return read(static_cast<plist_t>(const_cast<void*>(node)), options, 0, ok);
}

}  // namespace kw::plist
