#include "platform/foundation/plist_json.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kw::plist {

void NodeFree::operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }

void MallocFree::operator()(void* p) const { std::free(p); }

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
        if (bytes.has_subtype() && bytes.subtype() == kDateSubtype && bytes.size() == sizeof(double)) {
            double seconds = 0;
            std::memcpy(&seconds, bytes.data(), sizeof seconds);
            double whole = 0;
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

nlohmann::json read(plist_t node, const ReadOptions& options, int depth, bool& ok) {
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
            std::unique_ptr<char, MallocFree> key(raw_key);
            if (!item) break;
            if (!key) {
                ok = false;
                return nullptr;
            }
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
    case PLIST_STRING:
    case PLIST_KEY: {
        char* raw = nullptr;
        if (plist_get_node_type(node) == PLIST_STRING)
            plist_get_string_val(node, &raw);
        else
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
        std::memcpy(bytes.data(), &value, sizeof value);
        return nlohmann::json::binary(std::move(bytes), kDateSubtype);
    }
    case PLIST_DATA: {
        char* raw = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(node, &raw, &length);
        std::unique_ptr<char, MallocFree> bytes(raw);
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

}  // namespace

nlohmann::json from_node(const void* node, const ReadOptions& options, bool& ok) {
    return read(static_cast<plist_t>(const_cast<void*>(node)), options, 0, ok);
}

}  // namespace kw::plist
