/*
 * Turns names from a pasted text or photos from a gallery reply into rows of candidate indices,
 * and rows into a review plan. Text goes through the core's resolver, whose callback fills the
 * rows. Gallery replies first gain a "linked" object, which the row builder and the RAW path list
 * then read. Both kinds of rows end in one planner, which decides boxes, initial checks and
 * buttons. Row matches are positions in the candidate list, so the planner must get the same list
 * in the same order. The link parsers yield the slug and fragment from which the request path is
 * built.
 */
#include "viewer/tools/KWNameReview.h"

#include "core/kw.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "platform/foundation/unicode.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <map>

// A path without a slash is returned whole, and one ending in a slash gives an empty name.
std::string KWFileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// Runs once per token with `ctx` being the caller's row vector. Null indices leave the matches
// empty, which the planner shows as "Not found".
void collect_name_matches(void* ctx, const char* token, const std::size_t* indices, std::size_t count) {
    auto& rows = *static_cast<std::vector<KWNameRow>*>(ctx);
    KWNameRow row;
    row.label = token != nullptr ? token : "";
    if (indices != nullptr) row.matches.assign(indices, indices + count);
    rows.push_back(std::move(row));
}

}  // namespace

std::vector<KWNameRow> KWNameRowsForText(const std::vector<std::string>& candidates, const std::string& text) {
    std::vector<std::string> names;
    names.reserve(candidates.size());
    for (const std::string& path : candidates) {
        std::string name = KWFileNameOf(path);
        // An invalid name becomes an empty entry instead of being dropped, so index i in the
        // resolver's answer still means candidates[i].
        names.push_back(kw::unicode::is_valid_utf8(name) ? std::move(name) : std::string());
    }
    std::vector<const char*> pointers;
    pointers.reserve(names.size());
    // These pointers borrow from `names`, which must not change until the resolver has returned.
    for (const std::string& name : names) pointers.push_back(name.c_str());
    std::vector<KWNameRow> rows;
    kw_resolve_filenames(pointers.data(), pointers.size(), text.c_str(), &rows, collect_name_matches);
    return rows;
}

namespace {

KWNameReview planReview(const std::vector<KWNameRow>& rows, const std::vector<std::string>& candidates,
                        const KWGalleryReviewMode* gallery) {
    KWNameReview review;
    // Holds the entry position of each candidate that already has a box, so one photo never gets
    // two. Rows {2} and then {2, 5} give a checked box for 2 and an unchecked "Choose" box for 5;
    // in the reverse order the later single match checks the existing box for 2.
    std::map<std::size_t, std::size_t> boxes;  // candidate index -> entry
    for (const KWNameRow& row : rows) {
        if (row.matches.empty()) {
            review.entries.push_back({false, "Not found: " + row.label, 0, false});
            continue;
        }
        const bool choose = row.matches.size() > 1;
        for (const std::size_t index : row.matches) {
            // A stale or foreign index is skipped before it can reach candidates[index].
            if (index >= candidates.size()) continue;
            // Name-only matches of a gallery are never checked for the user.
            const bool checks = !choose && (gallery == nullptr || row.linked);
            if (const auto found = boxes.find(index); found != boxes.end()) {
                // A later row naming the same photo reuses its box and may check it.
                if (checks) review.entries[found->second].checked = true;
                // A check is only ever added here: an ambiguous later row does not clear one set
                // by an earlier row.
                continue;
            }
            // The size before the append is the position the new entry will take.
            boxes[index] = review.entries.size();
            review.entries.push_back(
                {true, row.label + (choose ? " \u00B7 Choose" : "") + " \u2192 " + KWFileNameOf(candidates[index]), index,
                 checks});
        }
    }
    // "Not found" labels are not counted, so a review made up only of them offers just "Close".
    review.checkBoxes = boxes.size();
    review.informative = review.entries.empty() ? "No references found."
                                                : "Check the files to select. Ambiguous numbers need your choice.";
    // Replaces either text chosen above. The count is of rows, so items without a match are
    // included.
    if (gallery)
        review.informative = gallery->title + " \u00B7 " + std::to_string(rows.size()) +
                             " photos \u00B7 Linked files checked, review name matches";
    if (review.checkBoxes == 0) {
        review.buttons = {"Close"};
    } else if (gallery && gallery->lightroom) {
        review.buttons = {"Edit in Lightroom Classic\u2026", "Cancel"};
    } else {
        review.buttons = {"Select", "Cancel", "Edit in Lightroom Classic\u2026"};
    }
    return review;
}

// A missing key or a value of another type reads as empty, because get<std::string>() would throw
// on a non-string.
std::string stringOf(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void collect_gallery_source(void* ctx, const char* assetID, const char* path, bool) {
    if (assetID == nullptr) return;
    auto& linked = *static_cast<nlohmann::json*>(ctx);
    nlohmann::json& sources = linked[assetID];
    // The array is made before the path is looked at, so an asset reported with a null path keeps
    // an empty list. That marks it as known, which later prevents matching by name.
    if (!sources.is_array()) sources = nlohmann::json::array();
    if (path != nullptr) sources.push_back(path);
}

bool isRaw(const std::string& path) { return kw_is_raw(path.c_str()); }

}  // namespace

KWNameReview KWPlanNameReview(const std::vector<KWNameRow>& rows, const std::vector<std::string>& candidates) {
    return planReview(rows, candidates, nullptr);
}

KWNameReview KWPlanGalleryReview(const std::vector<KWNameRow>& rows, const std::vector<std::string>& candidates,
                                 const KWGalleryReviewMode& mode) {
    return planReview(rows, candidates, &mode);
}

nlohmann::json KWGallerySelectionWithSources(nlohmann::json reply) {
    nlohmann::json linked = nlohmann::json::object();
    // For a non-object both sides become reply.end(), so the comparison below stays valid and the
    // reply is returned unchanged.
    auto items = reply.is_object() ? reply.find("items") : reply.end();
    if (items != reply.end() && items->is_array()) {
        std::string ids;
        for (const nlohmann::json& item : *items) {
            const std::string id = stringOf(item, "asset_id");
            // One id per line: an id that could break a line would name other assets.
            if (id.empty() || id.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) continue;
            ids += id + "\n";
        }
        kw_gallery_sources(ids.c_str(), &linked, collect_gallery_source);
    }
    // Set even when nothing was found; without an entry, an asset falls back to name matching in
    // the normal review.
    if (reply.is_object()) reply["linked"] = std::move(linked);
    return reply;
}

std::vector<std::string> KWGalleryLinkedRAWPaths(const nlohmann::json& gallery) {
    std::vector<std::string> paths;
    auto linked = gallery.is_object() ? gallery.find("linked") : gallery.end();
    auto items = gallery.is_object() ? gallery.find("items") : gallery.end();
    if (linked == gallery.end() || !linked->is_object() || items == gallery.end() || !items->is_array()) return paths;
    for (const nlohmann::json& item : *items) {
        auto sources = linked->find(stringOf(item, "asset_id"));
        if (sources == linked->end() || !sources->is_array()) continue;
        for (const nlohmann::json& source : *sources) {
            if (!source.is_string() || !isRaw(source.get<std::string>())) continue;
            // The linear search drops repeats while keeping first-seen order, which a set would
            // lose.
            if (std::find(paths.begin(), paths.end(), source.get<std::string>()) == paths.end())
                paths.push_back(source.get<std::string>());
        }
    }
    return paths;
}

std::vector<KWNameRow> KWNameRowsForGallery(const std::vector<std::string>& candidates, const nlohmann::json& gallery,
                                            bool lightroom) {
    std::vector<KWNameRow> rows;
    auto items = gallery.is_object() ? gallery.find("items") : gallery.end();
    if (items == gallery.end() || !items->is_array()) return rows;
    const nlohmann::json linkedAll =
        gallery.contains("linked") && gallery["linked"].is_object() ? gallery["linked"] : nlohmann::json::object();
    std::map<std::string, std::size_t> indexOf;
    // emplace keeps the first index if a path occurs twice among the candidates.
    for (std::size_t i = 0; i < candidates.size(); ++i) indexOf.emplace(candidates[i], i);
    std::size_t position = 0;
    for (const nlohmann::json& item : *items) {
        // Counts every item, named or not, so a nameless third item is labelled "Unavailable #3".
        ++position;
        KWNameRow row;
        const std::string name = stringOf(item, "name");
        row.label = name.empty() ? "Unavailable #" + std::to_string(position) : name;
        auto linked = linkedAll.find(stringOf(item, "asset_id"));
        // An empty source list still counts as known: such a photo ends up as "Not found" and is
        // not guessed from its name.
        const bool known = linked != linkedAll.end() && linked->is_array();
        std::vector<std::size_t> all, raw;
        // A nameless item gets no linked indices, even when its sources are known.
        if (known && !name.empty()) {
            for (const nlohmann::json& source : *linked) {
                if (!source.is_string()) continue;
                auto found = indexOf.find(source.get<std::string>());
                // A source outside the candidate list cannot be selected and is left out.
                if (found == indexOf.end()) continue;
                all.push_back(found->second);
                if (isRaw(source.get<std::string>())) raw.push_back(found->second);
            }
        }
        if (lightroom) {
            // No fallback here: without a linked RAW among the candidates the row stays empty.
            row.matches = raw;
        } else if (known) {
            // With sources a.cr2 and a.jpg both among the candidates only the RAW index is kept,
            // so the row has one match and its box can start checked.
            row.matches = raw.empty() ? all : raw;
        } else if (!name.empty()) {
            // Case folding makes "IMG_1.JPG" equal "img_1.jpg". Files of that name in several
            // folders all match, and the planner then marks them "Choose".
            const std::string wanted = QString::fromStdString(name).toCaseFolded().toStdString();
            for (std::size_t i = 0; i < candidates.size(); ++i)
                if (QString::fromStdString(KWFileNameOf(candidates[i])).toCaseFolded().toStdString() == wanted)
                    row.matches.push_back(i);
        }
        row.linked = known;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> KWGallerySelectionHosts() { return {KWGalleryApexHost, KWGalleryWWWHost}; }

std::optional<KWGallerySelectionLink> KWParseGallerySelectionLink(const std::string& text,
                                                                   const std::vector<std::string>& hosts) {
    const QUrl url(QString::fromStdString(text).trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QStringLiteral("https")) return std::nullopt;
    // port() is -1 only when the link names no port, so even an explicit ":443" is refused.
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.port() != -1) return std::nullopt;
    const std::string host = url.host().toLower().toStdString();
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) return std::nullopt;
    // The encoded form keeps an escaped slash (%2F) as text, so it cannot act as a separator in
    // the split below.
    const QString path = url.path(QUrl::FullyEncoded);
    const qsizetype slash = path.lastIndexOf('/');
    // Splitting at the last slash admits exactly one segment after "/g": "/g/a/b" leaves "/g/a" on
    // the left and fails, and a trailing slash leaves an empty slug, which fails the length test.
    if (slash < 0 || path.left(slash) != QStringLiteral("/g")) return std::nullopt;
    const QString slug = path.mid(slash + 1);
    if (slug.size() != 43) return std::nullopt;
    const QString fragment = url.fragment(QUrl::FullyEncoded);
    // The limit applies to the encoded fragment, where an escaped byte counts as three characters.
    if (fragment.isEmpty() || fragment.size() > 2000) return std::nullopt;
    if (!fragment.startsWith(QStringLiteral("fav=asset_")) && !fragment.startsWith(QStringLiteral("set=favset_")))
        return std::nullopt;
    return KWGallerySelectionLink{slug.toStdString(), fragment.toStdString()};
}

// Chooses the rules by the current mode, so a local link is refused outside local mode and a
// public one has to pass the local check inside it.
std::optional<KWGallerySelectionLink> KWParseServiceSelectionLink(const std::string& text) {
    if (!KWGalleryLocalMode()) return KWParseGallerySelectionLink(text, KWGallerySelectionHosts());
    // The local service's share links are plain http on its loopback port: the link without
    // its fragment must be one of them, and the fragment follows the same rules.
    const QString trimmed = QString::fromStdString(text).trimmed();
    const qsizetype hash = trimmed.indexOf('#');
    if (hash < 0) return std::nullopt;
    // Only the part before the first "#" is checked here; the fragment is tested separately below.
    if (!KWGalleryPublicURL(trimmed.left(hash).toStdString())) return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString fragment = url.fragment(QUrl::FullyEncoded);
    if (!url.isValid() || fragment.isEmpty() || fragment.size() > 2000) return std::nullopt;
    if (!fragment.startsWith(QStringLiteral("fav=asset_")) && !fragment.startsWith(QStringLiteral("set=favset_")))
        return std::nullopt;
    const QString path = url.path(QUrl::FullyEncoded);
    return KWGallerySelectionLink{path.mid(path.lastIndexOf('/') + 1).toStdString(), fragment.toStdString()};
}

std::string KWGallerySelectionRequestPath(const KWGallerySelectionLink& link) {
    // Decoding first keeps existing escapes from being encoded twice: "fav=asset_a%2Cb" becomes
    // "fav%3Dasset_a%2Cb", where direct encoding would give "%252C". Encoding also keeps "&" and
    // "=" inside the fragment from splitting the query.
    const QByteArray ref = QUrl::toPercentEncoding(QUrl::fromPercentEncoding(QByteArray::fromStdString(link.fragment)));
    return "/galleries/selection?gallery_hash=" + KWGallerySHA256(link.slug) + "&ref=" + ref.toStdString();
}
