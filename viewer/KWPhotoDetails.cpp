#include "viewer/KWPhotoDetails.h"

#include "viewer/KWNumberFormat.h"
#include "viewer/KWPropertyValues.h"

#include "platform/imaging/Colour.h"
#include "platform/imaging/Image.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

using nlohmann::json;

// ExposureTime, FNumber and FocalLength count only when positive and finite; an absent
// value reads as 0 and so adds nothing.
bool positive_number(const json* value, double& out) {
    const auto number = kw_properties::number(value);
    out = number.value_or(0);
    return std::isfinite(out) && out > 0;
}

// ISO counts when its integer value (of the first element of an array) is above 0.
bool iso_value(const json* value, long long& out) {
    if (value && value->is_array()) {
        if (value->empty()) return false;
        value = &(*value)[0];
    }
    const auto number = kw_properties::integer(value);
    out = number.value_or(0);
    return out > 0;
}

const json* value_in(const json* dictionary, const char* key) {
    return dictionary ? kw_properties::member(*dictionary, key) : nullptr;
}

QString string_of(const json* value) {
    if (!value || !value->is_string()) return {};
    return QString::fromStdString(value->get_ref<const std::string&>());
}

std::string camera_name(const json* tiff) {
    const QString make = string_of(value_in(tiff, "Make")).trimmed();
    const QString model = string_of(value_in(tiff, "Model")).trimmed();
    if (model.isEmpty()) return make.toStdString();
    if (make.isEmpty()) return model.toStdString();
    const QString lower_make = make.toLower();
    const QString lower_model = model.toLower();
    if (lower_model.startsWith(lower_make)) return model.toStdString();
    // "NIKON CORPORATION" names its bodies "NIKON Z 6": the first word of the make is
    // enough, but a one-letter word would match too many models.
    qsizetype end = 0;
    while (end < lower_make.size() && !lower_make.at(end).isSpace()) ++end;
    const QString first_word = lower_make.left(end);
    if (first_word.size() >= 2 && lower_model.startsWith(first_word)) return model.toStdString();
    return (make + QLatin1Char(' ') + model).toStdString();
}

std::string capture_date(const json* exif, const json* tiff) {
    const json* candidates[] = {value_in(exif, "DateTimeOriginal"),
                                value_in(exif, "DateTimeDigitized"),
                                value_in(tiff, "DateTime")};
    for (const json* candidate : candidates) {
        if (!candidate || !candidate->is_string()) continue;
        const QString text = string_of(candidate);
        if (text.size() < 19) continue;
        QString date = text.left(10);
        date.replace(QLatin1Char(':'), QLatin1Char('-'));
        return (date + QStringLiteral(" \u00B7 ") + text.mid(11, 8)).toStdString();
    }
    return {};
}

}  // namespace

KWDetails KWPhotoDetails(const json& properties) {
    KWDetails details;
    const json* exif = kw_properties::dictionary(properties, "{Exif}");
    const json* tiff = kw_properties::dictionary(properties, "{TIFF}");

    if (std::string camera = camera_name(tiff); !camera.empty()) details["camera"] = camera;

    if (const json* lens = value_in(exif, "LensModel");
        lens && lens->is_string() && !lens->get_ref<const std::string&>().empty())
        details["lens"] = lens->get<std::string>();

    double t = 0;
    if (positive_number(value_in(exif, "ExposureTime"), t)) {
        if (t >= 1)
            details["shutter"] = kw_number_format::general(t) + " s";
        else if (t >= 0.3)
            details["shutter"] = kw_number_format::fixed(t, 1) + " s";
        else
            details["shutter"] = "1/" + kw_number_format::fixed(1.0 / t, 0) + " s";
    }

    double f = 0;
    if (positive_number(value_in(exif, "FNumber"), f))
        details["aperture"] = "\u0192/" + kw_number_format::general(f);

    long long iso = 0;
    if (iso_value(value_in(exif, "ISOSpeedRatings"), iso)) details["iso"] = std::to_string(iso);

    double focal = 0;
    if (positive_number(value_in(exif, "FocalLength"), focal))
        details["focal"] = kw_number_format::general(focal) + " mm";

    const auto bias_value = kw_properties::number(value_in(exif, "ExposureBiasValue"));
    if (const double bias = bias_value.value_or(0); bias_value && std::isfinite(bias)) {
        if (std::fabs(bias) < 0.05)
            details["ev"] = "0.0 EV";
        else
            details["ev"] = (bias >= 0 ? "+" : "") + kw_number_format::fixed(bias, 1) + " EV";
    }

    if (std::string date = capture_date(exif, tiff); !date.empty()) details["date"] = date;
    return details;
}

KWHistogramData KWHistogram(const kw::imaging::Image& image) {
    if (image.isNull()) return {};
    const int width = image.width();
    const int height = image.height();
    const int longest = std::max(width, height);
    const double s = longest > 0 ? std::min(1.0, 384.0 / longest) : 1.0;
    const int w = static_cast<int>(std::max(1L, std::lround(s * width)));
    const int h = static_cast<int>(std::max(1L, std::lround(s * height)));

    // Nearest-sample reduction first, so that colour conversion and the format change
    // touch at most 384 x 384 pixels whatever the photo's size.
    kw::imaging::Image working = image;
    if (w != width || h != height)
        working.pixels = image.pixels.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (working.pixels.isNull()) return {};
    if (!working.icc.isEmpty() && !kw::imaging::isSRGB(working.icc)) {
        // A profile the colour engine rejects is counted as it stands rather than not at all.
        auto converted = kw::imaging::convertImage(working, kw::imaging::ColourSpace::SRGB);
        if (converted.ok()) working = std::move(converted.value());
    }
    const QImage pixels = working.pixels.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (pixels.isNull() || pixels.width() != w || pixels.height() != h) return {};

    // Rec. 709 luminance from the weighted levels, looked up rather than multiplied: the
    // same products summed in the same order give the same double, and rounding half away
    // from zero by hand gives what lround() gives for it, at a fraction of the cost over
    // some hundred thousand pixels.
    static const auto weighted = [] {
        std::array<std::array<double, 256>, 3> table{};
        for (int level = 0; level < 256; ++level) {
            table[0][level] = 0.2126 * level;
            table[1][level] = 0.7152 * level;
            table[2][level] = 0.0722 * level;
        }
        return table;
    }();
    std::array<std::uint32_t, 1024> counts{};
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* p = pixels.constScanLine(y);
        for (int x = 0; x < w; ++x, p += 4) {
            const unsigned a = p[3];
            if (a == 0) continue;
            unsigned r = p[0], g = p[1], b = p[2];
            if (a != 255) {
                r = std::min(r * 255u / a, 255u);
                g = std::min(g * 255u / a, 255u);
                b = std::min(b * 255u / a, 255u);
            }
            ++counts[r];
            ++counts[256 + g];
            ++counts[512 + b];
            const double luma = weighted[0][r] + weighted[1][g] + weighted[2][b];
            long l = static_cast<long>(luma);
            if (luma - static_cast<double>(l) >= 0.5) ++l;
            ++counts[768 + std::min(255L, l)];
        }
    }
    KWHistogramData record(KWHistogramBytes);
    std::memcpy(record.data(), counts.data(), KWHistogramBytes);
    return record;
}
