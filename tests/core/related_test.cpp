/*
 * Exercises the photo-version lookups: stem normalisation and candidate folders as plain
 * functions, then kw_related, kw_session_history and kw_gallery_sources against real files in a
 * temporary folder. Small adapters collect each C callback into a vector, so that one assertion
 * checks values, order and number of calls together. The work root has to be set with
 * kw_versions_start before anything is recorded, decided or offered, and this happens inside
 * in_child. Links are kept in photo-links-v1.tsv below that root, and the history tests write this
 * log by hand to control its rows and times.
 */
#include "core/related.h"
#include "core/kw.h"
#include "core/versions.h"

#include "tests/core/versions_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace {

using namespace versions_test;

// One kw_related callback, copied into owned strings. The flag is 1 while the file still has the
// identity that was recorded and drops to 0 once a linked file is edited in place.
struct Reported {
    std::string path, label;
    int flag;
    bool operator==(const Reported& o) const {
        return std::tie(path, label, flag) == std::tie(o.path, o.label, o.flag);
    }
};

// GoogleTest picks this up for failure messages, which would otherwise show the struct as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Reported& r) {
    return out << "{" << r.path << ", " << r.label << ", " << r.flag << "}";
}

std::vector<Reported> related_of(const std::string& path) {
    std::vector<Reported> out;
    // The lambda captures nothing so that it converts to a plain function pointer; the vector
    // therefore travels through ctx. Path and label become std::string here, so the results don't
    // depend on how long the callback's pointers stay valid.
    kw_related(path.c_str(), &out, [](void* ctx, const char* p, const char* label, int flag) {
        static_cast<std::vector<Reported>*>(ctx)->push_back({p, label, flag});
    });
    return out;
}

std::vector<std::string> histories_of(const std::string& folder) {
    std::vector<std::string> out;
    // Every callback adds one element, so comparing the whole vector also checks how often the
    // callback ran.
    kw_session_history(folder.c_str(), &out, [](void* ctx, const char* text, int flag) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(text);
        EXPECT_EQ(flag, 0);
    });
    return out;
}

void make_folders(const std::string& path) { std::filesystem::create_directories(path); }

std::string candidate(const std::string& photo, const std::string& other) {
    // Both stamps are dereferenced unchecked, so both files must exist when this is called. They
    // are taken at the time of the call: after an edit the result describes the new state of the
    // file, not the recorded one.
    return "Candidate:" + versions::pair_key(*versions::stamp(photo), *versions::stamp(other));
}

// ---- Normalised stems and folders --------------------------------------------------------

struct StemCase {
    const char* name;
    const char* stem;
    const char* normalised;
};

// GoogleTest prints a parameter through this overload, so a failing case shows its short name.
void PrintTo(const StemCase& c, std::ostream* out) { *out << c.name; }

class NormalisedStem : public testing::TestWithParam<StemCase> {};

// A suffix is dropped only when a separator stands before it, and only once: "IMG_0412-edited-web"
// loses "-web" but keeps "-edited". All separators in front of the dropped suffix go with it, so "
// _-Retouched" vanishes whole. "edited" alone has no separator and stays, while "-edited" leaves
// an empty stem. The result is in lower case beyond ASCII too, and an invalid byte becomes U+FFFD.
TEST_P(NormalisedStem, dropsOneSeparatedVersionSuffix) {
    EXPECT_EQ(related::normalised_stem(GetParam().stem), GetParam().normalised);
}

INSTANTIATE_TEST_SUITE_P(
    Stems, NormalisedStem,
    testing::Values(StemCase{"hyphenEdited", "IMG_0412-Edited", "img_0412"},
                    StemCase{"spaceWeb", "IMG_0412 web", "img_0412"},
                    StemCase{"underscoreExport", "IMG_0412_export", "img_0412"},
                    StemCase{"noSeparator", "IMG_0412edited", "img_0412edited"},
                    StemCase{"onlyOneSuffix", "IMG_0412-edited-web", "img_0412-edited"},
                    StemCase{"allSeparatorsBeforeTheSuffix", "IMG_0412 _-Retouched", "img_0412"},
                    StemCase{"firstSuffixInListOrder", "a-edit", "a"},
                    StemCase{"suffixAlone", "edited", "edited"},
                    StemCase{"nothingLeft", "-edited", ""},
                    StemCase{"unicodeLowerCase", "\xC3\x89T\xC3\x89-Print", "\xC3\xa9t\xC3\xa9"},
                    StemCase{"invalidUtf8Replaced", "IMG\xFF_web", "img\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FolderCase {
    const char* name;
    const char* photo;
    // Compared as a vector, so the order counts as well as the content.
    std::vector<std::string> folders;
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class CandidateFolders : public testing::TestWithParam<FolderCase> {};

// If the photo's folder bears a workflow name in any ASCII case, the base is the folder above it;
// otherwise the photo's folder is itself the base. Duplicates are dropped by exact spelling:
// "/Shoot/Selected" is listed once, as the parent, but "/Shoot/eXPORTS" and "/Shoot/Exports" both
// stay. A bare file name has no folder and gives an empty list.
TEST_P(CandidateFolders, areTheParentTheBaseAndItsWorkflowFoldersOnce) {
    EXPECT_EQ(related::candidate_folders(GetParam().photo), GetParam().folders);
}

INSTANTIATE_TEST_SUITE_P(
    Photos, CandidateFolders,
    testing::Values(
        FolderCase{"inAWorkflowFolder",
                   "/Shoot/Selected/IMG_0412.jpg",
                   {"/Shoot/Selected", "/Shoot", "/Shoot/Originals", "/Shoot/Edited", "/Shoot/Exports",
                    "/Shoot/Social", "/Shoot/Prints"}},
        FolderCase{"workflowNameInAnyAsciiCase",
                   "/Shoot/eXPORTS/IMG_0412.jpg",
                   {"/Shoot/eXPORTS", "/Shoot", "/Shoot/Originals", "/Shoot/Selected", "/Shoot/Edited",
                    "/Shoot/Exports", "/Shoot/Social", "/Shoot/Prints"}},
        FolderCase{"inAnOrdinaryFolder",
                   "/Shoot/Day1/IMG_0412.jpg",
                   {"/Shoot/Day1", "/Shoot/Day1/Originals", "/Shoot/Day1/Selected", "/Shoot/Day1/Edited",
                    "/Shoot/Day1/Exports", "/Shoot/Day1/Social", "/Shoot/Day1/Prints"}},
        FolderCase{"workflowFolderAtTheRoot",
                   "/Originals/IMG_0412.jpg",
                   {"/Originals", "/", "/Selected", "/Edited", "/Exports", "/Social", "/Prints"}},
        FolderCase{"redundantSeparators",
                   "/Shoot//Selected/./IMG_0412.jpg",
                   {"/Shoot/Selected", "/Shoot", "/Shoot/Originals", "/Shoot/Edited", "/Shoot/Exports",
                    "/Shoot/Social", "/Shoot/Prints"}},
        FolderCase{"bareRelativeName", "IMG_0412.jpg", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Related versions ---------------------------------------------------------------------

TEST(RelatedVersions, copiesAreReportedWithTheirActionAndLiveFlag) {
    TempFolder t;
    // Neither the folder names nor the stems fit the candidate rules, so whatever is reported must
    // come from the recorded links.
    const std::string photo = t / "IMG_0412.CR3", a = t / "copy/A.CR3", b = t / "exp/B.jpg";
    make_folders(t / "copy");
    make_folders(t / "exp");
    write_file(photo, "raw");
    write_file(a, "copy");
    write_file(b, "export");
    in_child([&] {
        kw_versions_start((t / "root").c_str());
        kw_record_version(photo.c_str(), a.c_str(), 1);
        kw_record_version(photo.c_str(), b.c_str(), 2);
        EXPECT_EQ(related_of(photo), (std::vector<Reported>{{a, "Copy", 1}, {b, "Export", 1}}));
        // The edit changes the identity of the copy. Its link is still reported, with flag 0, and
        // the export beside it is unaffected.
        edit_in_place(a, "copy, edited");
        EXPECT_EQ(related_of(photo), (std::vector<Reported>{{a, "Copy", 0}, {b, "Export", 1}}));
    });
}

TEST(RelatedVersions, aCopyOfACopyIsFoundFromEitherEnd) {
    TempFolder t;
    // Different stems in non-workflow folders again, so that only the chain photo to a to c can
    // connect these files.
    const std::string photo = t / "o/IMG_1.CR3", a = t / "a/X_1.CR3", c = t / "c/Y_1.CR3";
    for (auto f : {"o", "a", "c"}) make_folders(t / f);
    write_file(photo, "raw");
    write_file(a, "a");
    write_file(c, "cc");
    in_child([&] {
        kw_versions_start((t / "root").c_str());
        kw_record_version(photo.c_str(), a.c_str(), 1);
        kw_record_version(a.c_str(), c.c_str(), 2);
        EXPECT_EQ(related_of(photo), (std::vector<Reported>{{a, "Copy", 1}, {c, "Export", 1}}));
        // Seen from the middle of the chain, the source is labelled "Original" while the derived
        // file keeps the label of its own action.
        EXPECT_EQ(related_of(a), (std::vector<Reported>{{photo, "Original", 1}, {c, "Export", 1}}));
    });
}

TEST(RelatedVersions, aRenamedCopyIsFollowedByIdentity) {
    TempFolder t;
    const std::string photo = t / "o/IMG_1.CR3", copy = t / "sel/IMG_1.CR3", renamed = t / "sel/Wed_041.CR3";
    make_folders(t / "o");
    make_folders(t / "sel");
    write_file(photo, "raw");
    write_file(copy, "copy");
    in_child([&] {
        kw_versions_start((t / "root").c_str());
        kw_record_version(photo.c_str(), copy.c_str(), 1);
        ASSERT_EQ(::rename(copy.c_str(), renamed.c_str()), 0);
        // Action 3 joins the old name to the new one after the file has already moved, so the
        // first path no longer exists at this point. The photo must then show one entry: the new
        // path under the "Copy" label of the first link, not a separate entry for the rename.
        kw_record_version(copy.c_str(), renamed.c_str(), 3);
        EXPECT_EQ(related_of(photo), (std::vector<Reported>{{renamed, "Copy", 1}}));
    });
}

TEST(RelatedVersions, candidatesComeFromTheSessionsWorkflowFoldersOnly) {
    TempFolder t;
    const std::string shoot = t / "Shoot";
    for (auto f : {"Selected", "Exports", "Prints", "Other", "Exports/deep"}) make_folders(shoot + "/" + f);
    const std::string photo = shoot + "/Selected/IMG_0412.jpg";
    write_file(photo, "jpeg");
    write_file(shoot + "/Selected/IMG_0412.CR3", "raw");          // the RAW beside it
    write_file(shoot + "/Exports/IMG_0412_web.jpg", "web");       // a version in a workflow folder
    write_file(shoot + "/Prints/img_0412 Print.tif", "print");    // any case, any separator
    write_file(shoot + "/IMG_0412-edited.heic", "edited");        // the base folder itself
    write_file(shoot + "/Other/IMG_0412.jpg", "other");           // not a workflow folder
    write_file(shoot + "/Exports/deep/IMG_0412.jpg", "deep");     // not scanned recursively
    write_file(shoot + "/Exports/IMG_0412.xmp", "sidecar");       // not a photo
    write_file(shoot + "/Exports/IMG_0413.jpg", "neighbour");     // another photo
    // The name would match the photo's stem, so this entry stays out of the result because it is a
    // symbolic link.
    ASSERT_EQ(::symlink(photo.c_str(), (shoot + "/Exports/IMG_0412-web.png").c_str()), 0);
    // A hard link is the photo itself under a second name, not another version of it, and must not
    // be offered.
    ASSERT_EQ(::link(photo.c_str(), (shoot + "/Exports/IMG_0412-small.jpg").c_str()), 0);
    in_child([&] {
        kw_versions_start((t / "root").c_str());
        auto reported = related_of(photo);
        std::set<std::string> paths;
        for (const auto& r : reported) {
            EXPECT_EQ(r.flag, 1);
            EXPECT_EQ(r.label, candidate(photo, r.path)) << r.path;
            paths.insert(r.path);
        }
        EXPECT_EQ(paths, (std::set<std::string>{shoot + "/Selected/IMG_0412.CR3",
                                                shoot + "/Exports/IMG_0412_web.jpg",
                                                shoot + "/Prints/img_0412 Print.tif",
                                                shoot + "/IMG_0412-edited.heic"}));
        // The set swallows duplicates, so equal sizes show that no path was reported twice.
        EXPECT_EQ(reported.size(), paths.size());
        // The parent first, then the base, then the workflow folders in their order.
        ASSERT_EQ(reported.size(), 4u);
        EXPECT_EQ(reported[0].path, shoot + "/Selected/IMG_0412.CR3");
        EXPECT_EQ(reported[1].path, shoot + "/IMG_0412-edited.heic");
        EXPECT_EQ(reported[2].path, shoot + "/Exports/IMG_0412_web.jpg");
        EXPECT_EQ(reported[3].path, shoot + "/Prints/img_0412 Print.tif");
    });
}

TEST(RelatedVersions, aWorkflowFolderThatIsALinkIsNotScanned) {
    TempFolder t;
    make_folders(t / "Shoot/Selected");
    make_folders(t / "elsewhere");
    const std::string photo = t / "Shoot/Selected/IMG_7.jpg";
    write_file(photo, "jpeg");
    write_file(t / "elsewhere/IMG_7-web.jpg", "web");
    // The link target holds a file with a matching stem. If the scan followed the linked folder,
    // IMG_7-web.jpg would turn up and the result would not be empty.
    ASSERT_EQ(::symlink((t / "elsewhere").c_str(), (t / "Shoot/Exports").c_str()), 0);
    in_child([&] {
        kw_versions_start((t / "root").c_str());
        EXPECT_TRUE(related_of(photo).empty());
    });
}

TEST(RelatedVersions, linkedFilesAreNotOfferedAgainAsCandidates) {
    TempFolder t;
    make_folders(t / "Shoot/Exports");
    const std::string photo = t / "Shoot/IMG_9.CR3", web = t / "Shoot/Exports/IMG_9-web.jpg";
    write_file(photo, "raw");
    write_file(web, "web");
    in_child([&] {
        kw_versions_start((t / "root").c_str());
        // This file qualifies twice, by its link and by its name in a workflow folder. While the
        // link is live, only the link is reported.
        kw_record_version(photo.c_str(), web.c_str(), 2);
        EXPECT_EQ(related_of(photo), (std::vector<Reported>{{web, "Export", 1}}));
        // Once the export is edited its new identity is unknown, so it is offered again.
        edit_in_place(web, "web, sharpened");
        // The same path now appears twice: first the outdated link, then the candidate, whose
        // expected key is built from the stamp taken after the edit.
        EXPECT_EQ(related_of(photo),
                  (std::vector<Reported>{{web, "Export", 0}, {web, candidate(photo, web), 1}}));
    });
}

TEST(RelatedVersions, decisionsChangeWhatIsOffered) {
    TempFolder t;
    make_folders(t / "Shoot/Exports");
    const std::string photo = t / "Shoot/IMG_5.CR3", web = t / "Shoot/Exports/IMG_5_web.jpg",
                      print = t / "Shoot/Exports/IMG_5_print.jpg";
    write_file(photo, "raw");
    write_file(web, "web");
    write_file(print, "print");
    in_child([&] {
        kw_versions_start((t / "root").c_str());
        auto offered = related_of(photo);
        ASSERT_EQ(offered.size(), 2u);
        std::map<std::string, std::string> key;
        // The text after the "Candidate:" prefix is the key that kw_decide_version expects back
        // for that pair.
        for (const auto& r : offered) key[r.path] = r.label.substr(std::string("Candidate:").size());

        // A refused pair disappears from the next lookup, whereas an accepted one stays and
        // changes its label to "Confirmed".
        EXPECT_TRUE(kw_decide_version(photo.c_str(), web.c_str(), key[web].c_str(), false));
        EXPECT_TRUE(kw_decide_version(photo.c_str(), print.c_str(), key[print].c_str(), true));
        EXPECT_EQ(related_of(photo), (std::vector<Reported>{{print, "Confirmed", 1}}));
    });
}

TEST(RelatedVersions, withoutStampOrWorkRootNothingOrOnlyLinksAreReported) {
    TempFolder t;
    write_file(t / "IMG_1.jpg", "a");
    write_file(t / "IMG_1.CR3", "b");
    in_child([&] {
        EXPECT_TRUE(related_of(t / "IMG_1.jpg").empty()) << "no work root: no candidates";
        kw_versions_start((t / "root").c_str());
        EXPECT_TRUE(related_of(t / "missing.jpg").empty());
        EXPECT_TRUE(related_of(t.path()).empty()) << "a folder has no stamp";
        std::vector<Reported> none;
        // A null path must not lead to any callback, not even an empty one.
        kw_related(nullptr, &none, [](void*, const char*, const char*, int) { ADD_FAILURE(); });
        // The same query that was empty before the start call now finds the CR3 beside the photo,
        // which shows that the missing work root was the cause.
        EXPECT_EQ(related_of(t / "IMG_1.jpg").size(), 1u);
    });
}

// ---- Session history ---------------------------------------------------------------------

TEST(SessionHistory, keepsTheNewestTwoHundredEventsOldestFirst) {
    TempFolder t;
    make_folders(t / "Shoot");
    make_folders(t / "Other");
    in_child([&] {
        kw_versions_start((t / "root").c_str());
        // Written directly, as older sessions left them: 250 events of the folder with
        // events of another folder in between.
        std::string text;
        for (int i = 0; i < 250; ++i) {
            // A row has six tab-separated fields: S, source path, D, derived path, action and
            // time. The time is 1000 + i, so each event can be recognised in the output.
            text += "S\t" + (t / "Shoot/IMG_") + std::to_string(i) + ".CR3\tD\t" + (t / "Sel/IMG_") +
                    std::to_string(i) + ".CR3\tCopy\t" + std::to_string(1000 + i) + "\n";
            // These rows show that the limit applies after filtering by folder. The last 200 rows
            // of the whole log would hold only 100 events of Shoot.
            text += "S\t" + (t / "Other/x.CR3") + "\tD\t" + (t / "Other/y.CR3") + "\tCopy\t5\n";
        }
        write_file(t / "root/photo-links-v1.tsv", text);
        auto texts = histories_of(t / "Shoot");
        ASSERT_EQ(texts.size(), 1u);
        auto events = split(texts[0], '\n');
        ASSERT_EQ(events.size(), 200u);
        // Of the events 0 to 249 the newest 200 are 50 to 249, hence times 1050 to 1249. The
        // source is shown by file name only, the derived file by its full path.
        EXPECT_EQ(events.front(), "1050\tCopy \xC2\xB7 IMG_50.CR3 \xE2\x86\x92 " + (t / "Sel/IMG_50.CR3"));
        EXPECT_EQ(events.back(), "1249\tCopy \xC2\xB7 IMG_249.CR3 \xE2\x86\x92 " + (t / "Sel/IMG_249.CR3"));
        // Newlines stand between events only, so splitting the text yields no empty last entry.
        EXPECT_NE(texts[0].back(), '\n');
    });
}

TEST(SessionHistory, matchesSourceOrDerivedFolderAndSkipsMalformedLines) {
    TempFolder t;
    in_child([&] {
        kw_versions_start((t / "root").c_str());
        const std::string text =
            "S\t/s/Shoot/a.CR3\tD\t/s/Sel/a.CR3\tCopy\t10\n"          // source in the folder
            "S\t/s/In/b.CR3\tD\t/s/Shoot/b.jpg\tExport\t11\n"         // derived in the folder
            "S\t/s/Shoot/sub/c.CR3\tD\t/s/x/c.CR3\tCopy\t12\n"        // deeper: not this folder
            "S\t/s/Shoot/d.jpg\tasset_1\t-\tGallery\t13\n"            // publication: no arrow
            "S\t/s/Shoot/e.CR3\tD\t/s/e.CR3\tCopy\n"                  // five fields
            "S\t/s/Shoot/f.CR3\tD\t/s/f.CR3\tCopy\t14\textra\n"       // seven fields
            "S\t/s/Shoot/\xFF.CR3\tD\t/s/g.CR3\tCopy\t15\n"           // not UTF-8: skipped
            "S\t/s/Shoot/./h.CR3\tD\t/s/h.CR3\trename\t16\n";         // "." is no component
        write_file(t / "root/photo-links-v1.tsv", text);
        // Four of the eight rows survive, in log order. Times 12, 14 and 15 and the row without a
        // time are dropped, one bad row does not stop the rows after it, and the action text is
        // passed on unchanged.
        const std::string expected =
            "10\tCopy \xC2\xB7 a.CR3 \xE2\x86\x92 /s/Sel/a.CR3\n"
            "11\tExport \xC2\xB7 b.CR3 \xE2\x86\x92 /s/Shoot/b.jpg\n"
            "13\tGallery \xC2\xB7 d.jpg\n"
            "16\trename \xC2\xB7 h.CR3 \xE2\x86\x92 /s/h.CR3";
        EXPECT_EQ(histories_of("/s/Shoot"), std::vector<std::string>{expected});
        // The folder argument is normalised too: a doubled or trailing slash finds the same rows.
        EXPECT_EQ(histories_of("/s//Shoot/"), std::vector<std::string>{expected});
    });
}

TEST(SessionHistory, anUnknownFolderOrNoLogGivesTheEmptyTextOnce) {
    TempFolder t;
    in_child([&] {
        kw_versions_start((t / "root").c_str());
        // The expected vector holds one empty string, which differs from an empty vector: the
        // callback must run exactly once even when there is nothing to tell.
        EXPECT_EQ(histories_of(t / "nowhere"), std::vector<std::string>{""}) << "no log yet";
        write_file(t / "root/photo-links-v1.tsv", "S\t/a/b.CR3\tD\t/c/d.CR3\tCopy\t1\n");
        EXPECT_EQ(histories_of(t / "nowhere"), std::vector<std::string>{""});
        std::vector<std::string> none;
        // A null folder is the exception to the single empty callback: here nothing is called.
        kw_session_history(nullptr, &none, [](void*, const char*, int) { ADD_FAILURE(); });
    });
}

// ---- Gallery sources ---------------------------------------------------------------------

struct Source {
    std::string id;
    // Empty when the callback passed a null path, which keeps that case apart from an empty
    // string.
    std::optional<std::string> path;
    bool raw;
    bool operator==(const Source& o) const {
        return std::tie(id, path, raw) == std::tie(o.id, o.path, o.raw);
    }
};

std::ostream& operator<<(std::ostream& out, const Source& s) {
    return out << "{" << s.id << ", " << s.path.value_or("NULL") << ", " << s.raw << "}";
}

std::vector<Source> sources_of(const std::string& ids) {
    std::vector<Source> out;
    kw_gallery_sources(ids.c_str(), &out, [](void* ctx, const char* id, const char* path, bool raw) {
        static_cast<std::vector<Source>*>(ctx)->push_back(
            {id, path ? std::optional<std::string>(path) : std::nullopt, raw});
    });
    return out;
}

const char* kAsset1 = "asset_00000000000000000000000000000001";
const char* kAsset2 = "asset_00000000000000000000000000000002";

TEST(GallerySources, reportTheNewestPublicationAndItsLiveRelatives) {
    TempFolder t;
    const std::string raw = t / "IMG_1.CR3", old_jpeg = t / "old.jpg", jpeg = t / "IMG_1.jpg",
                      stale = t / "stale.jpg";
    write_file(raw, "raw");
    write_file(old_jpeg, "old");
    write_file(jpeg, "jpeg");
    write_file(stale, "stale");
    in_child([&] {
        kw_versions_start((t / "root").c_str());
        kw_published(old_jpeg.c_str(), kAsset1);
        kw_record_version(raw.c_str(), jpeg.c_str(), 2);
        // The copy is recorded here and edited below, so it is no longer live at the query and
        // must be missing from the result.
        kw_record_version(jpeg.c_str(), stale.c_str(), 1);
        // A second publication under the same id replaces the first as the source, so old.jpg must
        // not appear.
        kw_published(jpeg.c_str(), kAsset1);
        edit_in_place(stale, "stale, edited");
        // The id is reported without its carriage return, so CRLF input works. The callback with
        // the null path comes first, then the published file, then its RAW original with raw set.
        EXPECT_EQ(sources_of(std::string(kAsset1) + "\r\n"),
                  (std::vector<Source>{{kAsset1, std::nullopt, false}, {kAsset1, jpeg, false},
                                       {kAsset1, raw, true}}));
    });
}

TEST(GallerySources, anIdWithoutLiveSourceStillGetsItsNullPathCallback) {
    TempFolder t;
    write_file(t / "a.jpg", "a");
    in_child([&] {
        kw_versions_start((t / "root").c_str());
        kw_published((t / "a.jpg").c_str(), kAsset2);
        edit_in_place(t / "a.jpg", "a, edited");
        // The repeated id is answered once, and the id that was never published gets no callback
        // at all, not even the one with the null path.
        EXPECT_EQ(sources_of(std::string(kAsset2) + "\nasset_unknown\n" + kAsset2),
                  (std::vector<Source>{{kAsset2, std::nullopt, false}}));
        // An id that is not valid UTF-8 yields no callback, and neither does an empty list.
        EXPECT_TRUE(sources_of("asset_\xFF").empty());
        EXPECT_TRUE(sources_of("").empty());
    });
}

}  // namespace
