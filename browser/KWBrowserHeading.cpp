/*
 * Turns a snapshot of the browser's state into the heading, window title and button texts, with no
 * state kept between calls. KWComposeHeading settles the folder name and status first, because the
 * heading, tooltip and title are joined from them. An empty folder string counts as no folder
 * throughout.
 */
#include "browser/KWBrowserHeading.h"
#include "platform/foundation/counts.h"

namespace {

bool has_folder(const std::optional<std::string>& folder) { return folder && !folder->empty(); }

std::string status_text(const KWHeadingState& state) {
    // Once photos are listed, a read still running no longer hides the count and size.
    if (state.readingFolder && state.listedCount == 0) return "Reading folder\u2026";
    std::string status = kw::count_of(state.listedCount, "photo", "photos") + " \u00B7 " +
                         (state.sizeSummary ? *state.sizeSummary : std::string("Calculating size\u2026"));
    if (state.sorting) {
        status += state.sortOrder == KWPhotoSortOrder::name ? " \u00B7 Sorting\u2026" : " \u00B7 Reading dates\u2026";
    }
    return status;
}

}  // namespace

std::string KWHeadingFolderName(const std::optional<std::string>& folder) {
    if (!has_folder(folder)) return KWHeadingNoFolderName;
    // The view borrows the caller's string, so trimming copies nothing. "/photos/trip//" shrinks
    // to "/photos/trip" and yields "trip"; "///" stops at "/", since the last character is never
    // removed.
    std::string_view path = *folder;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    const std::size_t slash = path.rfind('/');
    // A path without a slash is its own name.
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

KWHeadingTexts KWComposeHeading(const KWHeadingState& state) {
    KWHeadingTexts texts;
    const bool folder = has_folder(state.currentFolder);
    if (folder && !state.readingFolder && !state.sorting && state.activePath) {
        texts.session = KWHeadingSession{*state.currentFolder, *state.activePath, state.sessionFilter};
    }
    texts.name = KWHeadingFolderName(state.currentFolder);
    texts.status = status_text(state);
    texts.heading = texts.name + "  \u00B7  " + texts.status;
    // Needs the heading composed above, which stands in when there is no folder path.
    texts.headingToolTip = folder ? *state.currentFolder : texts.heading;
    texts.windowTitle = KWWindowTitlePrefix + texts.name;
    if (folder) texts.representedFolder = state.currentFolder;
    texts.openEnabled = state.listedCount > 0;
    texts.filterHighlighted = state.filterActive;
    texts.filterToolTip = state.filterActive
                              ? "Filter active: " + std::to_string(state.listedCount) + " of " +
                                    kw::count_of(state.unfilteredCount, "photograph", "photographs") +
                                    " \u00B7 Click to adjust filters or clear stars/picks."
                              : "Filter photographs, change marks or clear folder stars and picks.";
    return texts;
}
