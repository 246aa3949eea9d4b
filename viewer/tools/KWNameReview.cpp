#include "viewer/tools/KWNameReview.h"

#include "ui/KWAboutAddresses.h"

#include "core/kw.h"
#include "platform/foundation/unicode.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <map>

std::string KWFileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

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
        names.push_back(kw::unicode::is_valid_utf8(name) ? std::move(name) : std::string());
    }
    std::vector<const char*> pointers;
    pointers.reserve(names.size());
    for (const std::string& name : names) pointers.push_back(name.c_str());
    std::vector<KWNameRow> rows;
    kw_resolve_filenames(pointers.data(), pointers.size(), text.c_str(), &rows, collect_name_matches);
    return rows;
}

KWNameReview KWPlanNameReview(const std::vector<KWNameRow>& rows, const std::vector<std::string>& candidates) {
    KWNameReview review;
    std::map<std::size_t, std::size_t> boxes;  // candidate index -> entry
    for (const KWNameRow& row : rows) {
        if (row.matches.empty()) {
            review.entries.push_back({false, "Not found: " + row.label, 0, false});
            continue;
        }
        const bool choose = row.matches.size() > 1;
        for (const std::size_t index : row.matches) {
            if (index >= candidates.size()) continue;
            if (const auto found = boxes.find(index); found != boxes.end()) {
                // A later row naming the same photo reuses its box and may check it.
                if (!choose) review.entries[found->second].checked = true;
                continue;
            }
            boxes[index] = review.entries.size();
            review.entries.push_back(
                {true, row.label + (choose ? " \u00B7 Choose" : "") + " \u2192 " + KWFileNameOf(candidates[index]), index,
                 row.matches.size() == 1});
        }
    }
    review.checkBoxes = boxes.size();
    review.informative = review.entries.empty() ? "No references found."
                                                : "Check the files to select. Ambiguous numbers need your choice.";
    if (review.checkBoxes == 0) {
        review.buttons = {"Close"};
    } else {
        review.buttons = {"Select", "Cancel", "Edit in Lightroom Classic\u2026"};
    }
    return review;
}

std::vector<std::string> KWGallerySelectionHosts() {
    const std::string host = KWAboutAddresses::galleryHost;
    return {host, "www." + host};
}

std::optional<KWGallerySelectionLink> KWParseGallerySelectionLink(const std::string& text,
                                                                   const std::vector<std::string>& hosts) {
    const QUrl url(QString::fromStdString(text).trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QStringLiteral("https")) return std::nullopt;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.port() != -1) return std::nullopt;
    const std::string host = url.host().toLower().toStdString();
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) return std::nullopt;
    const QString path = url.path(QUrl::FullyEncoded);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0 || path.left(slash) != QStringLiteral("/g")) return std::nullopt;
    const QString slug = path.mid(slash + 1);
    if (slug.size() != 43) return std::nullopt;
    const QString fragment = url.fragment(QUrl::FullyEncoded);
    if (fragment.isEmpty() || fragment.size() > 2000) return std::nullopt;
    if (!fragment.startsWith(QStringLiteral("fav=asset_")) && !fragment.startsWith(QStringLiteral("set=favset_")))
        return std::nullopt;
    return KWGallerySelectionLink{slug.toStdString(), fragment.toStdString()};
}
