// An import killed at any point loses, overwrites and doubles nothing: a child process runs
// the import and is killed right after each of its file changes in turn (kill_sweep.h);
// repeating the import then finishes it, and every photo of the card is in Originals
// exactly once, byte for byte, next to the files that were there before.

#include "core/kw.h"

#include "tests/core/kill_sweep.h"
#include "tests/core/transfer_support.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using transfer_test::content;
using transfer_test::make_folder;
using transfer_test::names_in;
using transfer_test::read_file;
using transfer_test::TempFolder;
using transfer_test::write_file;

int64_t capture_by_name(const char* path) {
    std::string_view p(path);
    if (p.find("IMG_0001") != std::string_view::npos) return 20240315143000123;
    if (p.find("IMG_0002") != std::string_view::npos) return 20240315143001000;
    return 0;
}

struct Outcome {
    std::string text;
    bool incomplete = true;
    int reports = 0;
};

void on_report(void* ctx, const char* text, bool incomplete) {
    auto* outcome = static_cast<Outcome*>(ctx);
    *outcome = {text, incomplete, outcome->reports + 1};
}

struct ImportCrashCase {
    const char* name;
    bool rename_by_capture;
};

class CardImportCrash : public testing::TestWithParam<ImportCrashCase> {};

TEST_P(CardImportCrash, aRepeatedImportFinishesWhateverPointTheLastOneStoppedAt) {
    int completed_at = 0;
    for (int limit = 1; limit < 5000 && !completed_at; ++limit) {
        TempFolder root;
        const std::string card = root / "card";
        const std::string session = root / "session";
        const std::string originals = session + "/Originals";
        make_folder(card + "/DCIM/100X");
        make_folder(originals);
        std::map<std::string, std::string> photos;  // card path -> bytes
        for (const char* name : {"IMG_0001.CR2", "IMG_0001.JPG", "IMG_0001.xmp", "IMG_0002.CR2",
                                 "IMG_0003.JPG", "IMG_0003.JPG.xmp"}) {
            const std::string path = card + "/DCIM/100X/" + name;
            photos[path] = content(path, 17000);
            write_file(path, photos[path]);
        }
        // Names the import must go around, and must leave as they are.
        write_file(originals + "/IMG_0001.CR2", "an earlier, different photo");
        write_file(originals + "/20240315_143000_123_IMG_0001.CR2", "another earlier photo");
        const auto before = names_in(originals, false);
        const std::string when = "(killed after file change " + std::to_string(limit) + ")";

        const bool rename = GetParam().rename_by_capture;
        kill_sweep::Traced traced = kill_sweep::run_until(limit, [&] {
            Outcome outcome;
            kw_import_card(card.c_str(), session.c_str(), rename, &capture_by_name, &outcome,
                           &on_report);
            return outcome.reports == 1 && !outcome.incomplete ? 0 : 1;
        });
        if (testing::Test::HasFatalFailure()) return;
        if (traced.finished) {
            EXPECT_EQ(traced.exit_code, 0) << "the uninterrupted import failed";
            completed_at = limit;
        }

        Outcome repeated;
        kw_import_card(card.c_str(), session.c_str(), rename, &capture_by_name, &repeated, &on_report);
        EXPECT_EQ(repeated.reports, 1);
        EXPECT_FALSE(repeated.incomplete) << repeated.text << " " << when;

        // Each card file once in Originals; the earlier files untouched; the card as it was.
        std::map<std::string, int> copies;
        for (const auto& name : names_in(originals)) {
            auto bytes = read_file(originals + "/" + name);
            for (const auto& [path, original] : photos)
                if (bytes == original) ++copies[path];
        }
        for (const auto& [path, original] : photos) {
            EXPECT_EQ(copies[path], 1) << path << " " << when;
            EXPECT_EQ(read_file(path), original) << when;
        }
        EXPECT_EQ(names_in(originals).size(), photos.size() + before.size()) << when;
        EXPECT_EQ(read_file(originals + "/IMG_0001.CR2"), "an earlier, different photo") << when;
        EXPECT_EQ(read_file(originals + "/20240315_143000_123_IMG_0001.CR2"), "another earlier photo")
            << when;
        if (testing::Test::HasFailure()) return;
    }
    RecordProperty("file_changes", completed_at - 1);
    EXPECT_GT(completed_at, 6 * 5) << "the sweep ended too early to have covered every copy";
}

INSTANTIATE_TEST_SUITE_P(Names, CardImportCrash,
                         testing::Values(ImportCrashCase{"keepingNames", false},
                                         ImportCrashCase{"byCaptureTime", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
