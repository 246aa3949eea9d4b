#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

/// One meaningful token of a pasted text and the candidates it designates (ascending
/// indices into the candidate list).
struct KWNameRow {
    std::string label;
    std::vector<std::size_t> matches;
    /// Gallery rows: the photo was published from this computer and its sources are known.
    bool linked = false;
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

/// How the review of a gallery selection differs: a check box starts checked only for a row
/// of a linked photo; the informative text names the gallery; in Lightroom mode the first
/// button hands the photos to Lightroom and there is no third.
struct KWGalleryReviewMode {
    std::string title;
    bool lightroom = false;
};
KWNameReview KWPlanGalleryReview(const std::vector<KWNameRow>& rows, const std::vector<std::string>& candidates,
                                 const KWGalleryReviewMode& mode);

/// The service's answer to a selection link with "linked" added: {asset id: [local source
/// paths]} from the core's record of published photos (an empty list for an asset it knows
/// without a live source). Blocks on the record; any thread.
nlohmann::json KWGallerySelectionWithSources(nlohmann::json reply);

/// The linked sources of every asset of `gallery` that are RAW files, each once, in order.
std::vector<std::string> KWGalleryLinkedRAWPaths(const nlohmann::json& gallery);

/// One row per item of `gallery` in reply order (see the review of gallery selections): the
/// published name, else "Unavailable #n"; the matches among `candidates`: in Lightroom mode
/// the linked RAW sources; else the linked RAW sources, or all linked sources without RAW;
/// for an asset without linked entry the candidates named like the item, ignoring case.
std::vector<KWNameRow> KWNameRowsForGallery(const std::vector<std::string>& candidates, const nlohmann::json& gallery,
                                            bool lightroom);

/// The file name of `path` (the bytes after the last "/").
std::string KWFileNameOf(const std::string& path);

/// The parts of a gallery selection link that the request needs.
struct KWGallerySelectionLink {
    std::string slug;
    std::string fragment;
};

/// The web hosts whose share links name gallery selections.
std::vector<std::string> KWGallerySelectionHosts();

/// `text` read as a selection link of the service the client talks to: against the local
/// service of test mode its own share links (http, 127.0.0.1 and its port), otherwise the
/// rules below with KWGallerySelectionHosts().
std::optional<KWGallerySelectionLink> KWParseServiceSelectionLink(const std::string& text);

/// The service path that answers a selection link: "/galleries/selection" with
/// "gallery_hash" (the SHA-256 of the slug) and "ref" (the fragment) as query.
std::string KWGallerySelectionRequestPath(const KWGallerySelectionLink& link);

/// `text` (trimmed) read as a gallery selection link: https, no user, password or port, a
/// host of `hosts` (compared in lower case), the path "/g/" and a 43-character slug, and a
/// fragment of at most 2000 characters beginning "fav=asset_" or "set=favset_". Nothing
/// for anything else.
std::optional<KWGallerySelectionLink> KWParseGallerySelectionLink(const std::string& text,
                                                                   const std::vector<std::string>& hosts);
