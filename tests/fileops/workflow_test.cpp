/*
 * Checks the folder-naming rules with tables of cases: how names are folded for comparison, which
 * sets of four endings are accepted, how stored preferences are read, and how a folder's kind, its
 * shoot root and a photo's destination are worked out. The endings are a JSON object keyed by
 * kind, and the same shape is passed to the kind, root and destination functions. Shoot paths in
 * the tables are plain text that no test creates; the link-resolving test at the end makes real
 * folders.
 */
#include "fileops/KWWorkflow.h"

#include "fileops_test_support.h"

#include <filesystem>

using nlohmann::json;

namespace {

// Starts from the built-in set, then replaces or adds the given keys. It cannot take a key away,
// so tests that need one missing erase it themselves.
json endings(json changes) {
    json out = KWBuiltInWorkflowSuffixes();
    for (auto& [key, value] : changes.items()) out[key] = value;
    return out;
}

TEST(KWFoldedName, composesLowersAndTrims) {
    // A decomposed and a composed accent must fold to the same bytes, or two spellings of one
    // visible name would not match.
    EXPECT_EQ(KWFoldedName("Cafe\xCC\x81"), "caf\xC3\xA9");                // e + combining acute
    EXPECT_EQ(KWFoldedName("\xC2\xA0 Wedding SELECTED\n\t"), "wedding selected");  // no-break space
    // Lowercasing has to look at the position in the word: the last sigma becomes CF 82, while the
    // first becomes CF 83. Mapping each letter alone would end in CF 83.
    EXPECT_EQ(KWFoldedName("\xCE\xA3\xCE\x95\xCE\xA3"), "\xCF\x83\xCE\xB5\xCF\x82");  // final sigma
    EXPECT_EQ(KWFoldedName("   "), "");
}

TEST(KWValidateSuffixes, acceptsFourDistinctNamesOnly) {
    // This message covers a missing key, a value that is not a string, and a value that is not an
    // object at all. The next one is for strings unusable as names, and the last for endings that
    // clash once folded.
    const std::string all = "Enter all four folder endings.";
    const std::string bad = "Folder endings must be nonempty names without path separators.";
    const std::string same = "Use a different ending for each folder.";
    // Comparison is on folded text: " export " and "Export" both become "export" and collide,
    // three spaces become empty, and " .." becomes "..". The nul case passes an explicit length of
    // 4, since a plain literal would stop at the nul and leave the acceptable " a".
    struct Case {
        const char* name;
        json suffixes;
        std::string message;  // empty: accepted
    } cases[] = {
        {"builtIn", KWBuiltInWorkflowSuffixes(), ""},
        {"extraKeysIgnored", endings({{"Prints", 3}}), ""},
        {"withoutLeadingSpace", endings({{"Export", "Out"}}), ""},
        {"foldedCollision", endings({{"Export", " export "}, {"Social", "Export"}}), same},
        {"onlySpaces", endings({{"Selected", "   "}}), bad},
        {"dot", endings({{"Selected", "."}}), bad},
        {"dotDot", endings({{"Selected", " .."}}), bad},
        {"number", endings({{"Social", 5}}), all},
        {"colon", endings({{"Export", " Ex:port"}}), bad},
        {"backslash", endings({{"Export", " Ex\\port"}}), bad},
        {"slash", endings({{"Export", " a/b"}}), bad},
        {"lineFeedInside", endings({{"Export", " a\nb"}}), bad},
        {"nul", endings({{"Export", std::string(" a\0b", 4)}}), bad},
        {"notADictionary", json::array({" Originals"}), all},
    };
    for (const auto& row : cases)
        EXPECT_EQ(KWValidateSuffixes(row.suffixes).value_or(""), row.message) << row.name;
    json missing = KWBuiltInWorkflowSuffixes();
    missing.erase("Social");
    EXPECT_EQ(KWValidateSuffixes(missing).value_or(""), all);
}

// One bad entry discards the whole stored set. In the numberValue row three endings are fine, yet
// the result is the built-in set, not a mixture.
TEST(KWWorkflowSuffixes, fallsBackToTheBuiltInEndingsAsAWhole) {
    const json custom = endings({{"Selected", " Picks"}});
    json missing = KWBuiltInWorkflowSuffixes();
    missing.erase("Social");
    struct Case {
        const char* name;
        json stored;
        json expected;
    } cases[] = {
        {"absent", nullptr, KWBuiltInWorkflowSuffixes()},
        {"valid", custom, custom},
        {"string", "Originals", KWBuiltInWorkflowSuffixes()},
        {"array", json::array({1, 2}), KWBuiltInWorkflowSuffixes()},
        {"collision", endings({{"Export", " export "}, {"Social", "Export"}}), KWBuiltInWorkflowSuffixes()},
        {"missingKey", missing, KWBuiltInWorkflowSuffixes()},
        {"numberValue", endings({{"Selected", 1}}), KWBuiltInWorkflowSuffixes()},
    };
    for (const auto& row : cases) {
        // New defaults for each row, so a value stored by one case cannot reach the next.
        kw::MemoryDefaults defaults;
        defaults.setObject("workflowSuffixes", row.stored);
        EXPECT_EQ(KWWorkflowSuffixes(defaults), row.expected) << row.name;
    }
}

TEST(KWWorkflowPreferences, readTheStoredChoices) {
    kw::MemoryDefaults defaults;
    // With nothing stored, suggestions are on; it takes an explicit false to turn them off.
    EXPECT_TRUE(KWWorkflowEnabled(defaults));
    defaults.setBool("suggestFolderStructure", false);
    EXPECT_FALSE(KWWorkflowEnabled(defaults));
    // Only 1 and 2 count as choices; 3, -1 and an absent value read as 0. Stored values are
    // converted first, so the string "2" gives 2 and true gives 1.
    const std::pair<json, int> choices[] = {{nullptr, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}, {"2", 2}, {true, 1}};
    for (const auto& [stored, expected] : choices) {
        defaults.setObject("originalsOrganizationChoice", stored);
        EXPECT_EQ(KWOriginalsPreference(defaults), expected) << stored.dump();
    }
    // The setter stores 7 unchanged. Limiting to known choices happens on reading, as the rows for
    // 3 and -1 show.
    KWSetOriginalsPreference(defaults, 7);
    EXPECT_EQ(defaults.objectForKey("originalsOrganizationChoice"), 7);
}

TEST(KWWorkflowKind, namesTheChildKinds) {
    const json builtIn = KWBuiltInWorkflowSuffixes();
    // The names RAW, Original and Originals are recognised whatever the endings, even with an
    // empty object. Other kinds match the bare ending or the root's name plus the ending, ignoring
    // case: "Export" and "Wedding Social" match, but "Other Export" has the wrong root. A custom
    // ending replaces the built-in one, so with " Picks" the name "Wedding Selected" has no kind.
    struct Case {
        const char* child;
        const char* root;
        json endings;
        const char* kind;  // nullptr: none
    } cases[] = {
        {" RAW ", "Wedding", builtIn, "Originals"},
        {"Original", "Wedding", builtIn, "Originals"},
        {"originals", "Wedding", json::object(), "Originals"},
        {"2024-05-01 wedding SELECTED", "2024-05-01 Wedding", builtIn, "Selected"},
        {"Export", "Wedding", builtIn, "Export"},
        {"Wedding Social", "Wedding", builtIn, "Social"},
        {"Wedding Prints", "Wedding", builtIn, nullptr},
        {"Other Export", "Wedding", builtIn, nullptr},
        {"Wedding Picks", "Wedding", endings({{"Selected", " Picks"}}), "Selected"},
        {"Wedding Selected", "Wedding", endings({{"Selected", " Picks"}}), nullptr},
    };
    for (const auto& row : cases) {
        auto kind = KWWorkflowKind(row.child, row.root, row.endings);
        EXPECT_EQ(kind.value_or("(none)"), row.kind ? row.kind : "(none)") << row.child;
    }
}

TEST(KWWorkflowRoot, findsTheShootRoot) {
    const json builtIn = KWBuiltInWorkflowSuffixes();
    // A recognised child gives its parent as root; otherwise the folder is its own root. "Wedding
    // Prints" belongs to Wedding although Prints is no kind, while "Weddings" merely shares
    // letters and stands alone. "Wedding Export" directly under Shoots is its own root but not
    // loose, because it carries a known ending; with no endings given it becomes loose.
    // "/Originals" has only "/" above it, so there is no root.
    struct Case {
        const char* folder;
        json endings;
        const char* root;  // nullptr: none
        bool loose;
    } cases[] = {
        {"/Shoots/Wedding/Export", builtIn, "/Shoots/Wedding", false},
        {"/Shoots/Wedding/Wedding Originals", builtIn, "/Shoots/Wedding", false},
        {"/Shoots/Wedding/RAW", builtIn, "/Shoots/Wedding", false},
        {"/Originals", builtIn, nullptr, false},
        {"/Shoots/Wedding", builtIn, "/Shoots/Wedding", true},
        {"/Shoots/Wedding/", builtIn, "/Shoots/Wedding", true},
        {"/Shoots/./Wedding/../Wedding", builtIn, "/Shoots/Wedding", true},
        {"/Shoots/Wedding Export", builtIn, "/Shoots/Wedding Export", false},
        {"/Shoots/Wedding/Weddings", builtIn, "/Shoots/Wedding/Weddings", true},
        {"/Shoots/Wedding/Wedding Prints", builtIn, "/Shoots/Wedding", false},
        {"/Shoots/Wedding Export", json::object(), "/Shoots/Wedding Export", true},
        {"/Shoots/Wedding/Picks", endings({{"Selected", " Picks"}}), "/Shoots/Wedding", false},
        {"relative/Wedding", builtIn, nullptr, false},
        {"/", builtIn, nullptr, false},
        {"", builtIn, nullptr, false},
    };
    for (const auto& row : cases) {
        // Preset to the opposite of the expected value, so a call that left the flag unwritten
        // would fail, including in rows without a root.
        bool loose = !row.loose;
        auto root = KWWorkflowRoot(row.folder, row.endings, &loose);
        EXPECT_EQ(root.value_or("(none)"), row.root ? row.root : "(none)") << row.folder;
        EXPECT_EQ(loose, row.loose) << row.folder;
    }
}

TEST(KWWorkflowDestination, isTheRootsChildOfThatKind) {
    const json builtIn = KWBuiltInWorkflowSuffixes();
    const std::string shoot = "/Shoots/2024-05-01 Wedding";
    // The result is the root, a slash, the root's own name and the ending exactly as stored:
    // "-picks" gives "2024-05-01 Wedding-picks" with no space added. A photo already inside
    // Originals or RAW goes to a sibling folder, not a nested one. No root or an unknown kind
    // gives no destination.
    struct Case {
        std::string photo;
        const char* kind;
        json endings;
        std::string destination;  // empty: none
    } cases[] = {
        {shoot + "/2024-05-01 Wedding Originals/IMG_1.CR3", "Export", builtIn, shoot + "/2024-05-01 Wedding Export"},
        {shoot + "/IMG_1.CR3", "Export", builtIn, shoot + "/2024-05-01 Wedding Export"},
        {shoot + "/IMG_1.CR3", "Selected", builtIn, shoot + "/2024-05-01 Wedding Selected"},
        {shoot + "/RAW/IMG_1.CR3", "Social", builtIn, shoot + "/2024-05-01 Wedding Social"},
        {shoot + "/IMG_1.CR3", "Selected", endings({{"Selected", "-picks"}}), shoot + "/2024-05-01 Wedding-picks"},
        {"/Originals/IMG_1.CR3", "Export", builtIn, ""},
        {"/IMG_1.CR3", "Export", builtIn, ""},
        {shoot + "/IMG_1.CR3", "Prints", builtIn, ""},
    };
    for (const auto& row : cases)
        EXPECT_EQ(KWWorkflowDestination(row.photo, row.kind, row.endings).value_or(""), row.destination) << row.photo;
}

TEST(KWResolvedPath, resolvesLinksOrLeavesThePath) {
    fileops_test::TempFolder dir;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    // The expected value is the unresolved temporary path, so this holds only while that path
    // contains no links of its own.
    EXPECT_EQ(KWResolvedPath(dir / "link"), dir / "real");
    // Resolution is all or nothing: with the last part missing, the path comes back as given,
    // still through the link, not as real/missing.
    EXPECT_EQ(KWResolvedPath(dir / "link/missing"), dir / "link/missing");
    EXPECT_EQ(KWResolvedPath(""), "");
}

}  // namespace
