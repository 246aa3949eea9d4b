#include "cache/KWCachePlist.h"

#include <openssl/evp.h>
#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace {

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// Builds the libplist tree for `value`; null when the value cannot be expressed.
Plist to_plist(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::object: {
        Plist dict(plist_new_dict());
        for (const auto& [key, item] : value.items()) {
            // A NUL inside a key would silently shorten it on the C side.
            if (key.find('\0') != std::string::npos) return nullptr;
            Plist child = to_plist(item);
            if (!child) return nullptr;
            plist_dict_set_item(dict.get(), key.c_str(), child.release());
        }
        return dict;
    }
    case Type::array: {
        Plist array(plist_new_array());
        for (const auto& item : value) {
            Plist child = to_plist(item);
            if (!child) return nullptr;
            plist_array_append_item(array.get(), child.release());
        }
        return array;
    }
    case Type::string: {
        const auto& text = value.get_ref<const std::string&>();
        if (text.find('\0') != std::string::npos) return nullptr;
        return Plist(plist_new_string(text.c_str()));
    }
    case Type::boolean:
        return Plist(plist_new_bool(value.get<bool>() ? 1 : 0));
    case Type::number_integer:
        // Binary property lists keep 8-byte integers signed; libplist carries them as the
        // same 64 bits.
        return Plist(plist_new_uint(static_cast<std::uint64_t>(value.get<std::int64_t>())));
    case Type::number_unsigned:
        return Plist(plist_new_uint(value.get<std::uint64_t>()));
    case Type::number_float:
        return Plist(plist_new_real(value.get<double>()));
    case Type::binary: {
        const auto& bytes = value.get_binary();
        return Plist(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    case Type::null:
    case Type::discarded:
        return nullptr;
    }
    return nullptr;
}

struct FreeC {
    void operator()(void* p) const { std::free(p); }
};

// Reads the libplist tree back; `ok` turns false on a node type that has no JSON form.
nlohmann::json from_plist(plist_t node, int depth, bool& ok) {
    // Deeply nested input must not exhaust the stack of a decode thread.
    if (!node || depth > 512) {
        ok = false;
        return nullptr;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        nlohmann::json object = nlohmann::json::object();
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        std::unique_ptr<void, FreeC> iter_guard(iter);
        for (;;) {
            char* raw_key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &raw_key, &item);
            std::unique_ptr<char, FreeC> key(raw_key);
            if (!item) break;
            if (!key) {
                ok = false;
                return nullptr;
            }
            object[key.get()] = from_plist(item, depth + 1, ok);
            if (!ok) return nullptr;
        }
        return object;
    }
    case PLIST_ARRAY: {
        nlohmann::json array = nlohmann::json::array();
        plist_array_iter iter = nullptr;
        plist_array_new_iter(node, &iter);
        std::unique_ptr<void, FreeC> iter_guard(iter);
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, iter, &item);
            if (!item) break;
            array.push_back(from_plist(item, depth + 1, ok));
            if (!ok) return nullptr;
        }
        return array;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char* raw = nullptr;
        if (plist_get_node_type(node) == PLIST_STRING)
            plist_get_string_val(node, &raw);
        else
            plist_get_key_val(node, &raw);
        std::unique_ptr<char, FreeC> text(raw);
        return text ? std::string(text.get()) : std::string();
    }
    case PLIST_BOOLEAN: {
        std::uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return flag != 0;
    }
    case PLIST_UINT: {
        std::uint64_t bits = 0;
        plist_get_uint_val(node, &bits);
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
        return static_cast<double>(seconds) + static_cast<double>(micros) / 1e6;
    }
    case PLIST_DATA: {
        char* raw = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(node, &raw, &length);
        std::unique_ptr<char, FreeC> bytes(raw);
        const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.get());
        return nlohmann::json::binary(std::vector<std::uint8_t>(begin, begin + (begin ? length : 0)));
    }
    case PLIST_UID: {
        std::uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        return uid;
    }
    default:
        ok = false;
        return nullptr;
    }
}

// Structural check of a binary property list before libplist sees it. libplist 2.2 parses
// nested containers recursively and expands shared references, so a crafted blob from a
// cache file that came with a folder could exhaust the stack or the memory of a decode
// thread. This walks the object graph once, iteratively, and accepts it only when it is
// acyclic, at most kMaxDepth deep and at most kMaxNodes nodes when fully expanded.
constexpr std::size_t kMaxDepth = 512;
constexpr std::uint64_t kMaxNodes = 1u << 18;

std::optional<std::uint64_t> read_be(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                     unsigned width) {
    if (width == 0 || width > 8 || offset > bytes.size() || bytes.size() - offset < width)
        return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value = (value << 8) | bytes[offset + i];
    return value;
}

bool binary_plist_is_bounded(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kTrailer = 32;
    if (bytes.size() < 8 + kTrailer || std::memcmp(bytes.data(), "bplist00", 8) != 0) return false;
    const std::uint64_t trailer = bytes.size() - kTrailer;
    const unsigned offset_width = bytes[trailer + 6];
    const unsigned ref_width = bytes[trailer + 7];
    const std::uint64_t count = *read_be(bytes, trailer + 8, 8);
    const std::uint64_t top = *read_be(bytes, trailer + 16, 8);
    const std::uint64_t table = *read_be(bytes, trailer + 24, 8);
    if (offset_width < 1 || offset_width > 8 || ref_width < 1 || ref_width > 8) return false;
    if (count == 0 || count > kMaxNodes || top >= count) return false;
    if (table < 8 || table > trailer || (trailer - table) / offset_width < count) return false;

    // Where the references of container `index` start and how many there are.
    struct Children {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
    };
    auto children_of = [&](std::uint64_t index) -> std::optional<Children> {
        auto offset = read_be(bytes, table + index * offset_width, offset_width);
        if (!offset || *offset < 8 || *offset >= table) return std::nullopt;
        const std::uint8_t marker = bytes[*offset];
        const unsigned type = marker >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) return Children{};
        std::uint64_t items = marker & 0xF;
        std::uint64_t first = *offset + 1;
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
        if (type == 0xD) {
            if (items > (std::numeric_limits<std::uint64_t>::max() / 2)) return std::nullopt;
            items *= 2;  // keys, then values
        }
        if (first > table || (table - first) / ref_width < items) return std::nullopt;
        return Children{first, items};
    };

    enum : std::uint8_t { kUnseen, kOpen, kDone };
    std::vector<std::uint8_t> state(count, kUnseen);
    std::vector<std::uint32_t> nodes(count, 0);  // expanded size, saturated past kMaxNodes
    struct Frame {
        std::uint64_t index;
        Children children;
        std::uint64_t next;
        std::uint64_t total;
    };
    std::vector<Frame> stack;
    auto push = [&](std::uint64_t index) -> bool {
        if (stack.size() >= kMaxDepth) return false;
        auto children = children_of(index);
        if (!children) return false;
        state[index] = kOpen;
        stack.push_back(Frame{index, *children, 0, 1});
        return true;
    };
    if (!push(top)) return false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.children.count) {
            state[frame.index] = kDone;
            nodes[frame.index] = static_cast<std::uint32_t>(frame.total);
            const std::uint64_t total = frame.total;
            stack.pop_back();
            if (!stack.empty()) {
                stack.back().total += total;
                if (stack.back().total > kMaxNodes) return false;
            }
            continue;
        }
        auto child = read_be(bytes, frame.children.first + frame.next * ref_width, ref_width);
        ++frame.next;
        if (!child || *child >= count || state[*child] == kOpen) return false;
        if (state[*child] == kDone) {
            frame.total += nodes[*child];
            if (frame.total > kMaxNodes) return false;
            continue;
        }
        if (!push(*child)) return false;
    }
    return true;
}

std::string hex_sha256(const void* bytes, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes, size, digest, &length, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 15]);
    }
    return text;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> KWCachePlist(const nlohmann::json& value) {
    Plist root = to_plist(value);
    if (!root) return std::nullopt;
    char* raw = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root.get(), &raw, &length);
    if (!raw) return std::nullopt;
    std::unique_ptr<char, FreeC> bytes(raw);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(raw);
    return std::vector<std::uint8_t>(begin, begin + length);
}

nlohmann::json KWCacheDictionary(std::span<const std::uint8_t> data) {
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    // Every cache blob is a binary property list; other forms are refused rather than
    // handed to a parser that recurses without bound.
    if (!binary_plist_is_bounded(data)) return nullptr;
    plist_t raw = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(data.data()),
                      static_cast<std::uint32_t>(data.size()), &raw);
    Plist root(raw);
    if (!root || plist_get_node_type(raw) != PLIST_DICT) return nullptr;
    bool ok = true;
    nlohmann::json value = from_plist(raw, 0, ok);
    return ok ? value : nlohmann::json(nullptr);
}

nlohmann::json KWCacheDictionary(const std::optional<std::vector<std::uint8_t>>& data) {
    if (!data) return nullptr;
    return KWCacheDictionary(std::span<const std::uint8_t>(*data));
}

nlohmann::json KWCacheDictionary(const std::vector<std::uint8_t>& data) {
    return KWCacheDictionary(std::span<const std::uint8_t>(data));
}

std::string KWCacheDigest(std::span<const std::uint8_t> data) {
    return hex_sha256(data.data(), data.size());
}

std::string KWCacheDigest(std::string_view text) { return hex_sha256(text.data(), text.size()); }
