#pragma once

// A fresh folder for one test or benchmark, removed with everything in it when the guard
// goes. Nothing can go on without it, so failing to make it, or to write into it, stops the
// process with the reason.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <unistd.h>

namespace kw_test {

class TempFolder {
public:
    /// A new folder under `base` (the system's temporary folder by default), named by its
    /// canonical path so that paths the product resolves compare equal to the test's own.
    explicit TempFolder(const std::string& base = std::filesystem::temp_directory_path().string()) {
        std::string pattern = base + "/kw-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror(("cannot make a temporary folder under " + base).c_str());
            std::abort();
        }
        char* resolved = ::realpath(pattern.c_str(), nullptr);
        path_ = resolved != nullptr ? resolved : pattern;
        std::free(resolved);
    }
    ~TempFolder() {
        if (path_.empty()) return;
        namespace fs = std::filesystem;
        std::error_code ignored;
        // Tests make folders read-only; give them back before removing.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::string file(const std::string& name) const { return *this / name; }

    /// Writes `bytes` (any contiguous container of bytes or characters) to the file `name`
    /// in the folder, replacing it, and answers its path.
    template <class Bytes>
        requires(!std::is_array_v<Bytes>)
    std::string write(const std::string& name, const Bytes& bytes) const {
        const std::string path = *this / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(std::data(bytes)), static_cast<std::streamsize>(std::size(bytes)));
        if (!out.flush()) {
            std::perror(("cannot write " + path).c_str());
            std::abort();
        }
        return path;
    }

    /// A text literal, without its terminating zero.
    template <std::size_t N>
    std::string write(const std::string& name, const char (&text)[N]) const {
        return write(name, std::string(text, N - 1));
    }

private:
    std::string path_;
};

}  // namespace kw_test
