/*
 * Gives the imaging tests a temporary folder type and a way to read a file whole.
 */
#pragma once

#include "tests/support/temp_folder.h"

#include <QByteArray>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kw::imaging::test {

using TempDir = kw_test::TempFolder;

// A file that cannot be opened gives an empty array, not an error.
inline QByteArray readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace kw::imaging::test
