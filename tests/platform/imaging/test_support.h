#pragma once

#include <QByteArray>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kw::imaging::test {

/// A fresh folder under the system temporary directory, removed with its contents.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kw-imaging-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) path_ = made;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    /// Writes `bytes` as `name` and returns the full path.
    std::string write(const std::string& name, const QByteArray& bytes) const {
        const std::string full = file(name);
        std::ofstream out(full, std::ios::binary);
        out.write(bytes.constData(), bytes.size());
        return full;
    }

private:
    std::string path_;
};

inline QByteArray readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace kw::imaging::test
