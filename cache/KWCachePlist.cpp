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

// Cache blobs come with folders from other machines: their structure is checked before
// libplist sees it (kw::plist::binary_is_bounded). A blob is a small dictionary of
// photo properties, so what it may expand to is small too.
constexpr kw::plist::BinaryBounds kBlobBounds{.max_depth = 512, .max_nodes = 1u << 18, .max_bytes = 32u << 20};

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
    // Every cache blob is a binary property list; other forms are refused rather than
    // handed to a parser that recurses without bound.
    kw::plist::Node root = kw::plist::parse_binary(data, kBlobBounds);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return nullptr;
    bool ok = true;
    nlohmann::json value = kw::plist::from_node(root.get(), {}, ok);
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
