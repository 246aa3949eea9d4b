#include "cache/KWCachePlist.h"

#include "platform/foundation/plist_json.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace {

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
    // Cache work may still run on a maintenance thread while the process exits; OpenSSL's
    // own exit handler would free its algorithm tables under it. The tables die with the
    // process instead.
    static const bool initialised = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)initialised;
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
    kw::plist::Node root = kw::plist::to_node(value);
    if (!root) return std::nullopt;
    char* raw = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root.get(), &raw, &length);
    if (!raw) return std::nullopt;
    std::unique_ptr<char, kw::plist::MallocFree> bytes(raw);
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
    kw::plist::Node root(raw);
    if (!root || plist_get_node_type(raw) != PLIST_DICT) return nullptr;
    bool ok = true;
    nlohmann::json value = kw::plist::from_node(raw, {}, ok);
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
