#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

/// The role pop-up's items, in order.
inline constexpr const char* KWSessionRoles[] = {"Originals", "Selected", "Exports", "Prints", "Save current filter",
                                                 "Filter across session"};

/// The entries pop-up's title of entry `index` (0-based): "n. name · role · folder", a
/// saved filter showing "Pick p · Stars s · Copied c" in place of its role.
std::string KWSessionEntryTitle(std::size_t index, const nlohmann::json& entry);

/// `entries` (the "VSSessionFolders" array) after saving `typed` (trimmed; empty saves
/// nothing) for `folder` with the role item `role`; `filter` is the browser's session
/// filter, `selected` the entry chosen in the entries pop-up. An entry equal to one present
/// is not added again. `notice` is set when nothing could be stored for a reason the user
/// must hear.
struct KWSessionSave {
    nlohmann::json entries;
    bool changed = false;
    std::string notice;
};
KWSessionSave KWSaveSessionEntry(nlohmann::json entries, const std::string& typed, const std::string& role,
                                 const std::string& folder, const nlohmann::json& filter,
                                 std::optional<std::size_t> selected);

/// The history text shown in the session panel: an "Offline or missing · folder" line per
/// distinct linked folder that `exists` denies, then one "date · event" line per logged
/// line of `history` ("seconds<TAB>event"), the date through `formatDate`. Empty when
/// there is nothing.
std::string KWSessionHistoryText(const std::string& history, const nlohmann::json& entries,
                                 const std::function<bool(const std::string&)>& exists,
                                 const std::function<std::string(double)>& formatDate);

/// The typed text without leading and trailing white space and line breaks.
std::string KWTrimmedText(const std::string& text);
