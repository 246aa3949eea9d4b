/*
 * Checks how a JSON object of old to new folder paths is applied, from a single path up to
 * everything that stores paths. KWRemapFolderPath() moves one path, KWCollectMapped() walks a JSON
 * value and gathers the strings that move, and KWMapFolderDefaults() rewrites stored settings. The
 * last test drives KWApplyFolderMapping() with in-memory defaults, lambdas and a registered
 * holder, and compares what they receive. No folder is moved on disk.
 */
#include "fileops/KWFolderMapping.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;


// Folders match by whole components, so "/A" leaves "/AB/z" alone, and the longest match wins:
// "/A/C/x.CR3" follows "/A/C" to "/D/x.CR3" instead of "/A" to "/B/C/x.CR3". Letter case counts,
// but composed and decomposed accents are equal.
TEST(KWRemapFolderPath, longestComponentPrefixWins) {
    const std::string nfc = "/Shoots/Caf\xC3\xA9";    // "Café" composed
    const std::string nfd = "/Shoots/Cafe\xCC\x81";   // "Café" decomposed
    struct Case {
        json mapping;
        std::string path;
        std::string expected;
    } cases[] = {
        {{{"/A", "/B"}, {"/A/C", "/D"}}, "/A/C/x.CR3", "/D/x.CR3"},
        {{{"/A", "/B"}, {"/A/C", "/D"}}, "/A/y", "/B/y"},
        {{{"/A", "/B"}, {"/A/C", "/D"}}, "/A", "/B"},
        {{{"/A", "/B"}}, "/AB/z", "/AB/z"},
        {{{"/A/C", "/D"}}, "/a/c/x", "/a/c/x"},
        {{{"/tmp/shoot", "/tmp/new"}}, "/private/tmp/shoot/x.jpg", "/tmp/new/x.jpg"},
        {{{"/S/Shoot", "/S/Shoot 2"}}, "/S/Shoot 2/x.jpg", "/S/Shoot 2/x.jpg"},
        {{{"/S/Shoot", "/S/Shoot 2"}}, "/S/Shoot/Shoot Export/x.jpg", "/S/Shoot 2/Shoot Export/x.jpg"},
        {{{"/S/Shoot 2", "/S/Shoot 3"}, {"/S/Shoot", "/S/Shoot 2"}}, "/S/Shoot 2/a", "/S/Shoot 3/a"},
        {{{nfc, "/Shoots/Renamed"}}, nfd + "/IMG.CR3", "/Shoots/Renamed/IMG.CR3"},
        {{{nfd, "/Shoots/Renamed"}}, nfc, "/Shoots/Renamed"},
        {{{"/A", "/B"}}, "/A//x/", "/B/x"},
    };
    for (const auto& row : cases) EXPECT_EQ(KWRemapFolderPath(row.path, row.mapping), row.expected) << row.path;
}

TEST(KWCollectMapped, collectsKeysAndValuesThatChange) {
    const json mapping = {{"/A", "/B"}};
    json out = json::object();
    // "/C/w" is under no mapped folder and 3 is not a string, so neither is recorded.
    KWCollectMapped(json{{"/A/k", json::array({"/A/v", "/C/w", 3})}, {"other", "/A"}}, mapping, out);
    EXPECT_EQ(out, (json{{"/A/k", "/B/k"}, {"/A/v", "/B/v"}, {"/A", "/B"}}));
}

TEST(KWMapFolderDefaults, rewritesTheStoredFolders) {
    kw::MemoryDefaults defaults(json{{"lastBrowseFolder", "/A/Shoot"},
                                     {"copyDestination", "/A/Shoot/Shoot Selected"},
                                     {"copyDestinationsByFolder", {{"/A/Shoot", "/A/Shoot/Shoot Selected"}, {"/A/x", 3}}},
                                     {"resizeOptions", {{"quality", 80}}}});
    // The child changes its own name too, so it needs its own pair: with the first pair alone,
    // "/A/Shoot/Shoot Selected" would become "/A/Wedding/Shoot Selected".
    KWMapFolderDefaults(defaults, {{"/A/Shoot", "/A/Wedding"}, {"/A/Shoot/Shoot Selected", "/A/Wedding/Wedding Selected"}});
    EXPECT_EQ(defaults.objectForKey("lastBrowseFolder"), "/A/Wedding");
    EXPECT_EQ(defaults.objectForKey("copyDestination"), "/A/Wedding/Wedding Selected");
    EXPECT_EQ(defaults.objectForKey("copyDestinationsByFolder"), (json{{"/A/Wedding", "/A/Wedding/Wedding Selected"}}))
        << "a pair with a value that is not a string is dropped";
    EXPECT_EQ(defaults.objectForKey("originalsDeclinedFolders"), json::array()) << "absent becomes empty";
    EXPECT_EQ(defaults.objectForKey("resizeOptions"), (json{{"quality", 80}})) << "no output folder: left alone";
}

// Plays a holder of file paths: collect() contributes one held path, and apply() keeps the
// finished file mapping for the test to compare.
struct Recorder final : KWFolderMappingHolder {
    void collect(const json& folders, json& files) override { KWCollectMapped(json("/A/held.jpg"), folders, files); }
    void apply(const json&, const json& files) override { seen = files; }
    json seen;
};

TEST(KWApplyFolderMapping, handsOneFileMappingToEveryHolder) {
    auto holder = std::make_shared<Recorder>();
    // The shared list outlives this test, so the holder has to be removed again. Only EXPECT
    // checks stand in between, as an ASSERT could return early and leave it registered.
    KWFolderMappingHolders::shared().add(holder);
    kw::MemoryDefaults defaults;
    json handed;
    std::vector<std::string> announced;
    std::string remapped;
    KWFolderMappingTarget target;
    target.defaults = &defaults;
    target.storedPaths = [](json& values) { values.push_back("/A/list.jpg"); };
    target.filesRenamed = [&](const json& files) { handed = files; };
    target.remapFolders = [&](const auto& remap) { remapped = remap("/A/sub"); };
    target.announce = [&](const std::vector<std::string>& folders) { announced = folders; };
    KWApplyFolderMapping(target, json::object());
    EXPECT_TRUE(handed.is_null()) << "an empty mapping changes nothing";
    // "/" is a new folder that exists on the machine, so it gets announced, and it shows that
    // joining gives "/held.jpg", not "//held.jpg".
    KWApplyFolderMapping(target, {{"/A", "/"}});
    KWFolderMappingHolders::shared().remove(holder);
    EXPECT_EQ(handed, (json{{"/A/held.jpg", "/held.jpg"}, {"/A/list.jpg", "/list.jpg"}}));
    EXPECT_EQ(holder->seen, handed);
    EXPECT_EQ(remapped, "/sub");
    EXPECT_EQ(announced, std::vector<std::string>{"/"}) << "only new folders that exist";
}

}  // namespace
