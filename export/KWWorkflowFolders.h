#pragma once

// The shoot-folder rules the export destination needs: the workflow endings in force,
// whether the layout is suggested, a folder's shoot root and the workflow folder of a kind.
// Pure functions on strings and user defaults; any thread.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kw {
class Defaults;
}

/// The built-in endings: {"Originals": " Originals", "Selected": " Selected",
/// "Export": " Export", "Social": " Social"}.
nlohmann::json KWBuiltInWorkflowSuffixes();

/// None when the four endings are acceptable, else the message the dialog shows.
std::optional<std::string> KWValidateSuffixes(const nlohmann::json& suffixes);

/// "workflowSuffixes" when stored and valid, else the built-in endings as a whole.
nlohmann::json KWWorkflowSuffixes(const kw::Defaults& defaults);

/// "suggestFolderStructure", true when absent.
bool KWWorkflowEnabled(const kw::Defaults& defaults);

/// The standardised path: "~" expanded, empty, "." and ".." components resolved
/// textually, no trailing "/". A relative path stays relative.
std::string KWStandardizedPath(const std::string& path);

/// The shoot root of `folder`, or none; `loose` (when given) tells whether the folder is
/// its own root and carries no ending.
std::optional<std::string> KWWorkflowRoot(const std::string& folder, const nlohmann::json& suffixes,
                                          bool* loose = nullptr);

/// The workflow folder of `kind` ("Originals", "Selected", "Export", "Social") for the
/// photo's shoot, or none when no root can be derived. Not created here.
std::optional<std::string> KWWorkflowDestination(const std::string& photoPath, const std::string& kind,
                                                 const nlohmann::json& suffixes);
