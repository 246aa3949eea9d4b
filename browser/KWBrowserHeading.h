#pragma once

// The texts and states of the browser's heading, window title, "Open Photo" button and
// "Filter" button, composed from scratch from the browser's state each time it changes.
// Plain code; the browser's updateHeading applies the result to its views.

#include "browser/listing/KWPhotoSorting.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

/// The heading's name when no folder is browsed.
inline constexpr char KWHeadingNoFolderName[] = "Photographs";
/// The window title's prefix before the folder name.
inline constexpr char KWWindowTitlePrefix[] = "Velmor Select \u2014 ";

/// What the heading is composed of.
struct KWHeadingState {
    /// The folder being browsed (file-system bytes); nothing (or empty) when there is none.
    std::optional<std::string> currentFolder;
    /// A folder listing is running.
    bool readingFolder = false;
    /// Photos listed (the filtered list, `paths`).
    std::size_t listedCount = 0;
    /// Photos of the folder before filtering (`unfilteredPaths`).
    std::size_t unfilteredCount = 0;
    /// The folder's total size text; nothing while it is being computed.
    std::optional<std::string> sizeSummary;
    /// A photo sort is running.
    bool sorting = false;
    /// The stored sort order, which names what the running sort is doing.
    KWPhotoSortOrder sortOrder = KWPhotoSortOrder::name;
    /// Any filter or search word is set (marksFilterActive).
    bool filterActive = false;
    /// The active photo's path, when the selected index lies within the list.
    std::optional<std::string> activePath;
    /// The session filter ({"pick", "stars", "copied"}), remembered with the session.
    nlohmann::json sessionFilter;
};

/// A session to remember in the recent sessions (KWRememberSession).
struct KWHeadingSession {
    std::string folder;
    std::string photo;
    nlohmann::json filter;
};

/// The composed heading.
struct KWHeadingTexts {
    /// The folder's name: its last path component, or "Photographs".
    std::string name;
    /// "Reading folder…", or the count, size and sort progress.
    std::string status;
    /// "<name>  ·  <status>".
    std::string heading;
    /// The heading's tooltip: the folder's path, or the heading when there is no folder.
    std::string headingToolTip;
    /// "Velmor Select — <name>".
    std::string windowTitle;
    /// The folder the window represents (its proxy icon); nothing without a folder.
    std::optional<std::string> representedFolder;
    /// "Open Photo" is enabled.
    bool openEnabled = false;
    /// The "Filter" button's tooltip.
    std::string filterToolTip;
    /// The "Filter" button draws in the system blue (a filter is active).
    bool filterHighlighted = false;
    /// The session to remember: only while no folder is read, no sort runs and a photo is
    /// active, so that recent sessions always hold the last active photo.
    std::optional<KWHeadingSession> session;
};

/// The last path component of `folder` as the heading names it: trailing slashes ignored,
/// "/" for the root; "Photographs" for no folder or an empty path.
std::string KWHeadingFolderName(const std::optional<std::string>& folder);

/// Composes the heading of `state`.
KWHeadingTexts KWComposeHeading(const KWHeadingState& state);
