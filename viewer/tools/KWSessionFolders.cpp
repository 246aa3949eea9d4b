/*
 * Edits and describes a JSON array of session entries, each linking a name and a role to a folder
 * and optionally carrying a filter. Saving takes the array by value and returns the new one with a
 * changed flag, so the caller decides whether to store it. Fields of the wrong type read as empty
 * or "0" instead of throwing.
 */
#include "viewer/tools/KWSessionFolders.h"

#include <set>
#include <sstream>

using nlohmann::json;

namespace {

std::string string_of(const json& entry, const char* key) {
    if (!entry.is_object()) return {};
    const auto found = entry.find(key);
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Booleans become "1" or "0" and numbers keep their JSON form, so true and 1 read alike in a
// title.
std::string value_text(const json& filter, const char* key) {
    if (!filter.is_object() || !filter.contains(key)) return "0";
    const json& value = filter[key];
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_number()) return value.dump();
    if (value.is_string()) return value.get<std::string>();
    return "0";
}

// Compares whole objects, so the same name and folder with another filter is a new entry.
// `changed` is only raised, which lets one flag cover several calls.
void add_unique(json& entries, json entry, bool& changed) {
    for (const json& existing : entries)
        if (existing == entry) return;
    entries.push_back(std::move(entry));
    changed = true;
}

}  // namespace

std::string KWTrimmedText(const std::string& text) {
    const char* space = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    // For " ab " first is 1 and last is 2, giving length 2. The last search cannot fail, since a
    // non-space character exists.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string KWSessionEntryTitle(std::size_t index, const json& entry) {
    std::string role = string_of(entry, "role");
    // An entry with a filter shows its values even if it also has a role.
    if (entry.is_object() && entry.contains("filter")) {
        const json& filter = entry["filter"];
        role = "Pick " + value_text(filter, "pick") + " \u00B7 Stars " + value_text(filter, "stars") + " \u00B7 Copied " +
               value_text(filter, "copied");
    }
    return std::to_string(index + 1) + ". " + string_of(entry, "name") + " \u00B7 " + role + " \u00B7 " +
           string_of(entry, "folder");
}

KWSessionSave KWSaveSessionEntry(json entries, const std::string& typed, const std::string& role,
                                 const std::string& folder, const json& filter, std::optional<std::size_t> selected) {
    KWSessionSave save;
    if (!entries.is_array()) entries = json::array();
    const std::string name = KWTrimmedText(typed);
    if (name.empty()) {
        save.entries = std::move(entries);
        return save;
    }
    if (role == "Filter across session") {
        std::string session;
        // A selection beyond the array leaves the session name empty and leads to the notice
        // below.
        if (selected && *selected < entries.size()) session = string_of(entries[*selected], "name");
        std::vector<std::string> folders;
        std::set<std::string> seen;
        if (!session.empty()) {
            for (const json& entry : entries) {
                // Saved filters are skipped, so only folders linked to the session count. The set
                // removes repeats while the vector keeps their order.
                if (entry.contains("filter") || string_of(entry, "name") != session) continue;
                const std::string linked = string_of(entry, "folder");
                if (seen.insert(linked).second) folders.push_back(linked);
            }
        }
        if (folders.empty()) {
            save.notice = "Choose a linked session in the list first.";
            save.entries = std::move(entries);
            return save;
        }
        // Stored under the single-folder role, so an identical filter saved earlier for one folder
        // counts as a duplicate.
        for (const std::string& linked : folders)
            add_unique(entries, json{{"name", name}, {"folder", linked}, {"role", "Save current filter"}, {"filter", filter}},
                       save.changed);
    } else if (role == "Save current filter") {
        add_unique(entries, json{{"name", name}, {"folder", folder}, {"role", role}, {"filter", filter}}, save.changed);
    } else {
        add_unique(entries, json{{"name", name}, {"folder", folder}, {"role", role}}, save.changed);
    }
    save.entries = std::move(entries);
    return save;
}

std::string KWSessionHistoryText(const std::string& history, const json& entries,
                                 const std::function<bool(const std::string&)>& exists,
                                 const std::function<std::string(double)>& formatDate) {
    std::string output;
    std::set<std::string> checked;
    if (entries.is_array()) {
        for (const json& entry : entries) {
            const std::string folder = string_of(entry, "folder");
            // A folder is tested once, however many entries name it.
            if (folder.empty() || !checked.insert(folder).second) continue;
            if (!exists(folder)) output += "Offline or missing \u00B7 " + folder + "\n";
        }
    }
    std::istringstream lines(history);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t tab = line.find('\t');
        // Exactly one tab is required, so "5\tOpened" passes while "5\tA\tB" is skipped.
        if (tab == std::string::npos || line.find('\t', tab + 1) != std::string::npos) continue;
        char* end = nullptr;
        const std::string seconds = line.substr(0, tab);
        const double value = std::strtod(seconds.c_str(), &end);
        // The number must fill the whole field: "12x" stops at "x". Empty text needs its own test
        // because strtod then already stops at the terminator.
        if (seconds.empty() || end == nullptr || *end != '\0') continue;
        output += formatDate(value) + " \u00B7 " + line.substr(tab + 1) + "\n";
    }
    return output;
}
