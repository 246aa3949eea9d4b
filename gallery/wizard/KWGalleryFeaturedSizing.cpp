#include "gallery/wizard/KWGalleryFeaturedSizing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The doubles just below 7/6 and 17/12: a ratio of exactly 7/6 is already 4:3, one of exactly
// 17/12 already 3:2.
constexpr double kSquareLimit = 1.1666666666666665;
constexpr double kFourThreeLimit = 1.4166666666666665;

bool longer_to_shorter(KWGalleryPhotoSize size, double& r, double& q) {
    if (!(size.width > 0) || !(size.height > 0)) return false;
    r = size.width / size.height;
    q = std::max(r, 1 / r);
    return true;
}

std::string format_g(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

bool KWGalleryOfferPhotoIsSquare(KWGalleryPhotoSize size) {
    double r = 0, q = 0;
    if (!longer_to_shorter(size, r, q)) return false;
    return std::fabs(r - 1) < 0.08 || q < kSquareLimit;
}

bool KWGalleryOfferPhotoIs4x3(KWGalleryPhotoSize size) {
    double r = 0, q = 0;
    if (!longer_to_shorter(size, r, q)) return false;
    return !KWGalleryOfferPhotoIsSquare(size) && q < kFourThreeLimit;
}

bool KWGalleryOfferPhotoIsPortrait(KWGalleryPhotoSize size) { return size.height > size.width; }

bool KWGalleryOfferRowIsSquare(double widthCm, double heightCm) { return std::fabs(widthCm - heightCm) < 0.5; }

std::string KWGalleryOfferShapeLabel(KWGalleryPhotoSize size) {
    if (KWGalleryOfferPhotoIsSquare(size)) return "1:1 Square";
    const bool fourThree = KWGalleryOfferPhotoIs4x3(size);
    if (KWGalleryOfferPhotoIsPortrait(size)) return fourThree ? "4:3 Portrait" : "3:2 Portrait";
    return fourThree ? "4:3 Landscape" : "3:2 Landscape";
}

std::vector<std::size_t> KWGalleryOfferSuitingRows(const std::vector<KWGalleryOfferRowShape>& rows,
                                                   KWGalleryPhotoSize photo) {
    const bool square = KWGalleryOfferPhotoIsSquare(photo);
    std::vector<std::size_t> suiting;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (KWGalleryOfferRowIsSquare(rows[i].widthCm, rows[i].heightCm) == square) suiting.push_back(i);
    if (suiting.empty())
        for (std::size_t i = 0; i < rows.size(); ++i) suiting.push_back(i);
    return suiting;
}

std::optional<std::string> KWGalleryOfferKeepSizeValid(const std::vector<KWGalleryOfferRowShape>& rows,
                                                       const std::string& selectedKey,
                                                       std::optional<double> currentLongSideCm) {
    if (rows.empty()) return std::nullopt;
    for (const KWGalleryOfferRowShape& row : rows)
        if (row.sizeKey == selectedKey) return std::nullopt;
    const double target = currentLongSideCm.value_or(76);
    std::size_t best = 0;
    double bestDistance = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double distance = std::fabs(std::max(rows[i].widthCm, rows[i].heightCm) - target);
        if (i == 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return rows[best].sizeKey;
}

KWGalleryPrintDimensions KWGalleryOfferDisplayDimensions(const std::optional<KWGalleryPrintDimensions>& row,
                                                         KWGalleryPhotoSize photo) {
    const double w = row ? row->widthCm : 76;
    const double h = row ? row->heightCm : 56;
    if (KWGalleryOfferRowIsSquare(w, h)) return {w, h};
    const double longSide = std::max(w, h);
    double shortSide = std::min(w, h);
    if (KWGalleryOfferPhotoIs4x3(photo)) shortSide = longSide >= 100 ? 86 : longSide >= 70 ? 62 : 44;
    if (KWGalleryOfferPhotoIsPortrait(photo)) return {shortSide, longSide};
    return {longSide, shortSide};
}

std::string KWGalleryOfferSizeLabel(KWGalleryPrintDimensions dimensions) {
    return format_g(dimensions.widthCm) + " \u00d7 " + format_g(dimensions.heightCm);
}

std::string KWGalleryOfferMatText(double longSideCm) {
    if (longSideCm >= 100) return "6";
    if (longSideCm < 65) return "5";
    return "5.5";
}

std::vector<std::size_t> KWGalleryOfferOrderedAssets(const nlohmann::json& assets, const std::string& coverID) {
    std::vector<std::size_t> order;
    if (!assets.is_array()) return order;
    const std::size_t n = assets.size();
    std::vector<bool> taken(n, false);
    const auto string_of = [](const nlohmann::json& asset, const char* key) -> std::string {
        if (!asset.is_object()) return {};
        auto it = asset.find(key);
        return it != asset.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (!coverID.empty())
        for (std::size_t i = 0; i < n; ++i)
            if (string_of(assets[i], "id") == coverID) {
                order.push_back(i);
                taken[i] = true;
                break;
            }
    for (std::size_t i = 0; i < n; ++i) {
        if (taken[i] || !assets[i].is_object()) continue;
        auto it = assets[i].find("recommended");
        if (it != assets[i].end() && it->is_boolean() && it->get<bool>()) {
            order.push_back(i);
            taken[i] = true;
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!taken[i]) order.push_back(i);
    return order;
}

KWGalleryOfferStripLayout KWGalleryOfferStripLayoutFor(std::size_t photoCount) {
    KWGalleryOfferStripLayout layout;
    const std::size_t n = std::min(photoCount, KWGalleryOfferStripLimit);
    const std::size_t rows = std::max<std::size_t>((n + 6) / 7, 1);
    layout.contentHeight = std::max(double(rows) * 42 + 4, 84.0);
    for (std::size_t i = 0; i < n; ++i)
        layout.tiles.push_back({double(i % 7) * 42 + 2, layout.contentHeight - double(i / 7 + 1) * 42});
    return layout;
}
