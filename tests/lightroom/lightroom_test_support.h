/*
 * Gives a test its own hand-off root and data folder by pointing two environment variables into a
 * temporary folder, and puts the variables back afterwards. The small file helpers read and write
 * whole files as bytes.
 */
#pragma once

// A hand-off root and data folder of their own for each test.

#include "lightroom/KWLightroomFiles.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace lightroom_test {

namespace fs = std::filesystem;

class ScopedEnv {
public:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. The
    // name is kept as a pointer and has to outlive the object, as a literal does.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // An unset old_ means that the variable did not exist, which differs from an empty value,
        // so it is removed again.
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A file that cannot be opened reads as empty text.
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spit(const std::string& path, const std::string& text) {
    // Creates missing parent folders, so tests can write to a deep path at once.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline unsigned mode_of(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class HandOffTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = temp_.path() + "/handoff";
        data_ = temp_.path() + "/data";
        // The folders themselves are not created here.
        rootEnv_ = std::make_unique<ScopedEnv>("QUILLMAR_LIGHTROOM_ROOT", root_);
        dataEnv_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", data_);
    }

    std::string transfers(const std::string& name) const { return root_ + "/Transfers/" + name; }

    // Declared first and so destroyed last: the variables are restored before the folder goes.
    kw_test::TempFolder temp_;
    std::string root_;
    std::string data_;
    std::unique_ptr<ScopedEnv> rootEnv_;
    std::unique_ptr<ScopedEnv> dataEnv_;
};

}  // namespace lightroom_test
