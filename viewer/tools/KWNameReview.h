#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

/// One meaningful token of a pasted text and the candidates it designates (ascending
/// indices into the candidate list).
struct KWNameRow {
    std::string label;
    std::vector<std::size_t> matches;
};

/// The rows of the pasted `text` against `candidates` (absolute paths): their file names
/// (an empty name for one that is not UTF-8) go to the core's file-name resolver. Reads no
/// files. Any thread.
std::vector<KWNameRow> KWNameRowsForText(const std::vector<std::string>& candidates, const std::string& text);

/// One line of the review list: a "Not found: …" label, or a check box for one candidate.
struct KWNameReviewEntry {
    bool checkBox = false;
    /// The label's or the check box's title.
    std::string title;
    /// Check boxes: the candidate and whether it starts checked.
    std::size_t index = 0;
    bool checked = false;
};

/// What the "Review matches" dialog shows for `rows`: entries in row order (a candidate
/// named again by a later row keeps its first check box), the informative text and the
/// buttons. A check box starts checked when its row has exactly one match.
struct KWNameReview {
    std::vector<KWNameReviewEntry> entries;
    std::string informative;
    std::vector<std::string> buttons;
    /// The number of check boxes.
    std::size_t checkBoxes = 0;
};
KWNameReview KWPlanNameReview(const std::vector<KWNameRow>& rows, const std::vector<std::string>& candidates);

/// The file name of `path` (the bytes after the last "/").
std::string KWFileNameOf(const std::string& path);

/// The parts of a gallery selection link that the request needs.
struct KWGallerySelectionLink {
    std::string slug;
    std::string fragment;
};

/// The web hosts whose share links name gallery selections.
std::vector<std::string> KWGallerySelectionHosts();

/// `text` (trimmed) read as a gallery selection link: https, no user, password or port, a
/// host of `hosts` (compared in lower case), the path "/g/" and a 43-character slug, and a
/// fragment of at most 2000 characters beginning "fav=asset_" or "set=favset_". Nothing
/// for anything else.
std::optional<KWGallerySelectionLink> KWParseGallerySelectionLink(const std::string& text,
                                                                   const std::vector<std::string>& hosts);
