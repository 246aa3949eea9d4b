#pragma once

#include "platform/foundation/defaults.h"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

/// The shoot-folder layout: a root folder whose workflow children are named root name +
/// ending for the kinds "Originals", "Selected", "Export" and "Social". Every question about
/// the layout is answered here, from strings and user defaults alone (apart from
/// KWResolvedPath). Callable on any thread.

/// The four kind keys, in the order every rule checks them.
inline constexpr std::array<std::string_view, 4> KWWorkflowKinds = {"Originals", "Selected", "Export", "Social"};

/// The endings used when none valid are stored: {" Originals", " Selected", " Export", " Social"}.
nlohmann::json KWBuiltInWorkflowSuffixes();

/// The folded form every folder-name comparison uses: canonical composition, full Unicode
/// lower case, white space and line breaks removed at both ends.
std::string KWFoldedName(std::string_view name);

/// `path` with every symbolic link resolved (realpath), or unchanged when that fails (a
/// path that does not exist, for one).
std::string KWResolvedPath(const std::string& path);

/// The endings in force: the user default "workflowSuffixes" when it is a dictionary that
/// KWValidateSuffixes accepts, else the built-in endings as a whole.
nlohmann::json KWWorkflowSuffixes(const kw::Defaults& defaults);

/// Nil when the four endings are acceptable, else the one message the folder-names dialog
/// shows.
std::optional<std::string> KWValidateSuffixes(const nlohmann::json& suffixes);

/// "suggestFolderStructure", true when absent.
bool KWWorkflowEnabled(const kw::Defaults& defaults);

/// "originalsOrganizationChoice": 1 keep originals in place, 2 move them automatically,
/// anything else 0 (ask for each new folder).
int KWOriginalsPreference(const kw::Defaults& defaults);
void KWSetOriginalsPreference(kw::Defaults& defaults, std::int64_t choice);

/// The titles of the originals choice pop-up, in the order of the stored values.
inline constexpr std::array<std::string_view, 3> KWOriginalsChoiceTitles = {
    "Ask for each new folder", "Keep originals in place", "Move originals automatically"};

/// The kind key of the child folder `name` of the root named `rootName`, or nullopt.
std::optional<std::string> KWWorkflowKind(std::string_view name, std::string_view rootName,
                                          const nlohmann::json& endings);

/// The shoot root of `folder`, or nullopt for relative paths, "/" and empty names. `loose`
/// (when given) tells whether the folder is its own root and carries none of the endings.
std::optional<std::string> KWWorkflowRoot(const std::string& folder, const nlohmann::json& endings,
                                          bool* loose = nullptr);

/// The workflow folder of `kind` for the shoot of the photo at `photoPath` (not created).
std::optional<std::string> KWWorkflowDestination(const std::string& photoPath, std::string_view kind,
                                                 const nlohmann::json& endings);

/// The last component of a standardised path ("/" for the root), as NSString names it.
std::string KWLastPathComponent(const std::string& path);
