#pragma once

#include "tests/support/temp_folder.h"

// Small files generated at test time: JPEG marker streams built segment by segment, Exif
// blocks, and real JPEGs encoded with TurboJPEG.

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace viewer_test {

/// Prints a table row by its name, so that test logs name the row instead of dumping bytes.
template <typename Row>
    requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

inline Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

/// FF <marker>, the big-endian length (payload + 2) and the payload.
inline Bytes segment(std::uint8_t marker, const Bytes& payload) {
    const std::size_t length = payload.size() + 2;
    Bytes out = {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length & 0xFF)};
    append(out, payload);
    return out;
}

/// A marker stream: SOI, the segments, then SOS and a few scan bytes and EOI.
inline Bytes jpeg_stream(const std::vector<Bytes>& segments) {
    Bytes out = {0xFF, 0xD8};
    for (const Bytes& s : segments) append(out, s);
    append(out, segment(0xDA, Bytes(10, 0)));
    append(out, {0x12, 0x34, 0xFF, 0xD9});
    return out;
}

/// One entry of a little-endian TIFF directory.
struct TiffEntry {
    std::uint16_t tag;
    std::uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
    Bytes value;         // already in little-endian byte order
    std::uint32_t count;
};

inline Bytes le16(std::uint16_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }
inline Bytes le32(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
inline TiffEntry ascii(std::uint16_t tag, const std::string& text) {
    Bytes value(text.begin(), text.end());
    value.push_back(0);
    return {tag, 2, value, std::uint32_t(value.size())};
}
inline TiffEntry short_value(std::uint16_t tag, std::uint16_t v) { return {tag, 3, le16(v), 1}; }
inline TiffEntry rational(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) {
    Bytes value = le32(numerator);
    append(value, le32(denominator));
    return {tag, 5, value, 1};
}
inline TiffEntry srational(std::uint16_t tag, std::int32_t numerator, std::int32_t denominator) {
    Bytes value = le32(std::uint32_t(numerator));
    append(value, le32(std::uint32_t(denominator)));
    return {tag, 10, value, 1};
}

/// The payload of an Exif APP1 segment: "Exif\0\0", a little-endian TIFF header, IFD0 with
/// `ifd0` and, when `exif` is not empty, an Exif sub-directory with those entries.
inline Bytes exif_payload(std::vector<TiffEntry> ifd0, const std::vector<TiffEntry>& exif = {}) {
    // Layout: header (8) | IFD0 | IFD0 data | Exif IFD | Exif data
    auto directory_size = [](std::size_t n) { return 2 + n * 12 + 4; };
    auto data_size = [](const std::vector<TiffEntry>& entries) {
        std::size_t n = 0;
        for (const auto& e : entries)
            if (e.value.size() > 4) n += e.value.size() + (e.value.size() & 1);
        return n;
    };
    const std::size_t ifd0_count = ifd0.size() + (exif.empty() ? 0 : 1);
    const std::size_t exif_offset = 8 + directory_size(ifd0_count) + data_size(ifd0);
    if (!exif.empty()) ifd0.push_back({0x8769, 4, le32(std::uint32_t(exif_offset)), 1});
    auto write_directory = [&](Bytes& tiff, std::vector<TiffEntry> entries, std::size_t offset) {
        std::sort(entries.begin(), entries.end(),
                  [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
        std::size_t data = offset + directory_size(entries.size());
        Bytes directory = le16(std::uint16_t(entries.size()));
        Bytes payload;
        for (const auto& e : entries) {
            append(directory, le16(e.tag));
            append(directory, le16(e.type));
            append(directory, le32(e.count));
            if (e.value.size() <= 4) {
                Bytes inline_value = e.value;
                inline_value.resize(4, 0);
                append(directory, inline_value);
            } else {
                append(directory, le32(std::uint32_t(data + payload.size())));
                append(payload, e.value);
                if (e.value.size() & 1) payload.push_back(0);
            }
        }
        append(directory, le32(0));
        append(tiff, directory);
        append(tiff, payload);
    };
    Bytes tiff = {'I', 'I', 42, 0};
    append(tiff, le32(8));
    write_directory(tiff, ifd0, 8);
    if (!exif.empty()) write_directory(tiff, exif, exif_offset);
    Bytes out = text_bytes(std::string("Exif\0\0", 6));
    append(out, tiff);
    return out;
}

/// A real baseline JPEG of `width` x `height` pixels of one colour, encoded by TurboJPEG.
inline Bytes encode_jpeg(int width, int height, std::uint8_t r = 200, std::uint8_t g = 100,
                         std::uint8_t b = 50) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
    }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int status = tjCompress2(handle, pixels.data(), width, width * 3, height, TJPF_RGB, &out,
                                   &size, TJSAMP_420, 90, 0);
    Bytes jpeg;
    if (status == 0) jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

/// `jpeg` with `segments` inserted right after its SOI marker.
inline Bytes with_segments(const Bytes& jpeg, const std::vector<Bytes>& segments) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (const Bytes& s : segments) append(out, s);
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

using TempFolder = kw_test::TempFolder;

}  // namespace viewer_test
