#pragma once

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace browser_test {

namespace fs = std::filesystem;

using TempDir = kw_test::TempFolder;

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline void append_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

/// Sets the file's modification time to `seconds` since 1970 (nanoseconds 0).
inline void set_mtime(const std::string& path, long seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes(path.c_str(), times);
}

/// A solid opaque image of `width` x `height` in `color`.
inline QImage solid_image(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

/// Writes a PNG of `width` x `height` to `path` (Qt's built-in PNG writer).
inline void write_png(const std::string& path, int width, int height, QColor color = QColor(200, 40, 40)) {
    ASSERT_TRUE(solid_image(width, height, color).save(QString::fromStdString(path), "PNG"));
}

/// The camera fixtures folder, or empty when it is not there.
inline std::string fixtures_dir() {
    const std::string dir = std::string(KW_FIXTURES_DIR) + "/camera";
    std::error_code error;
    return fs::is_directory(dir, error) ? dir : std::string();
}

}  // namespace browser_test
