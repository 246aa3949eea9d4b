/*
 * Checks the file helpers of gallery preparation against fixed answers: SHA-256 digests, CRC-32
 * sums, the test of a draft folder and the choice of a gallery language. The hash tests write
 * pattern bytes into a temporary folder and compare the results with constants made by other
 * tools, so a mistake in the code cannot also sit in the expected value. Failures are told apart
 * by error domain and code, and for most of them by message. The language tests set the locale
 * variables first, because the functions they call depend on the process environment.
 */
#include "gallery/prep/KWGalleryFiles.h"

#include "tests/support/temp_folder.h"

#include "../service/gallery_env.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

namespace {

// 200,000 bytes of (i * 31 + 7) mod 251: more than three blocks, the last one short.
std::string patternBytes(size_t count = 200'000) {
    std::string bytes(count, '\0');
    // The values repeat every 251 bytes and a block is no multiple of that: 65,536 is 261 * 251 +
    // 25, so the second block starts 25 steps into the cycle. Blocks swapped or read twice would
    // therefore change the digest.
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 31 + 7) % 251);
    return bytes;
}

// Printed by `openssl dgst -sha256` for the pattern file, the empty file and the pattern's
// first block (exactly one block), and by Python's zlib.crc32 for the same bytes.
constexpr const char* kPatternSHA256 = "3d46a15a54cf33991f077e628582a654e184f139cf03fcbcd7c89fb4213e1023";
constexpr const char* kEmptySHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kOneBlockSHA256 = "c2a19b29e9a734066ffb748d00176ca95e52545a0b0afe9e73f085740aeb97f8";
constexpr std::uint32_t kPatternCRC = 0x21c9a0ef;
constexpr std::uint32_t kOneBlockCRC = 0xa638050f;

TEST(GalleryHash, matchesTheDigestsOfOpenSSL) {
    kw_test::TempFolder folder;
    auto pattern = KWGalleryHash(folder.write("pattern.bin", patternBytes()));
    ASSERT_TRUE(pattern) << pattern.error().message;
    EXPECT_EQ(*pattern, kPatternSHA256);
    EXPECT_EQ(*KWGalleryHash(folder.write("empty.bin", std::string())), kEmptySHA256);
    // A file that ends exactly on a block boundary: the read after the full block finds nothing,
    // and that must add nothing to the digest.
    EXPECT_EQ(*KWGalleryHash(folder.write("block.bin", patternBytes(65'536))), kOneBlockSHA256);
}

TEST(GalleryHash, followsLinksAndReportsTheSystemsError) {
    kw_test::TempFolder folder;
    const std::string target = folder.write("pattern.bin", patternBytes());
    ASSERT_EQ(::symlink(target.c_str(), (folder / "link.bin").c_str()), 0);
    // This hash follows the link and answers for its target, unlike KWGalleryJobHashAndCRC, which
    // refuses the same kind of path below.
    EXPECT_EQ(*KWGalleryHash(folder / "link.bin"), kPatternSHA256);
    auto missing = KWGalleryHash(folder / "missing.bin");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(KWPOSIXErrorDomain, ENOENT));
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    // Answers at once instead of waiting for a writer: a pipe without one reads as empty.
    auto pipe = KWGalleryHash(folder / "pipe");
    // Both an error and the digest of no bytes are accepted; what counts is that the call returns
    // at all.
    EXPECT_TRUE(!pipe || *pipe == kEmptySHA256);
    auto directory = KWGalleryHash(folder.path());
    ASSERT_FALSE(directory);
    // Linux lets a directory be opened for reading and fails the read with EISDIR, so an error
    // from reading has to reach the caller as well as one from opening.
    EXPECT_TRUE(directory.error().is(KWPOSIXErrorDomain, EISDIR));
}

TEST(GalleryCRC32, isZlibsAndContinues) {
    EXPECT_EQ(KWGalleryCRC32Update(0, "123456789", 9), 0xcbf43926u);  // the check value of CRC-32
    // The sum of "ab" serves as the start value for "c" and must give the sum of "abc"; this lets
    // a file be summed block by block.
    const std::uint32_t ab = KWGalleryCRC32Update(0, "ab", 2);
    EXPECT_EQ(KWGalleryCRC32Update(ab, "c", 1), KWGalleryCRC32Update(0, "abc", 3));
    EXPECT_EQ(KWGalleryCRC32Update(0, "abc", 3), 0x352441c2u);
    EXPECT_EQ(KWGalleryCRC32Update(0, nullptr, 0), 0u);
    EXPECT_EQ(KWGalleryCRC32Update(ab, nullptr, 0), ab);  // zlib itself would answer 0 here
    const std::string bytes = patternBytes();
    EXPECT_EQ(KWGalleryCRC32Update(0, bytes.data(), bytes.size()),
              crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

TEST(GalleryJobHash, hashesAndSumsInOnePass) {
    kw_test::TempFolder folder;
    // The flag stays false, so the call looks at a live stop flag and still runs to the end.
    std::atomic<bool> stop{false};
    std::uint32_t crc = 0;
    auto result = KWGalleryJobHashAndCRC(folder.write("pattern.bin", patternBytes()), &stop, &crc);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, kPatternSHA256);
    EXPECT_EQ(crc, kPatternCRC);
    crc = 0;
    // A null stop flag means the job cannot be stopped; the sum is still delivered. The last call
    // below passes null for the sum too and gets the digest alone.
    EXPECT_EQ(*KWGalleryJobHashAndCRC(folder.write("block.bin", patternBytes(65'536)), nullptr, &crc), kOneBlockSHA256);
    EXPECT_EQ(crc, kOneBlockCRC);
    EXPECT_EQ(*KWGalleryJobHashAndCRC(folder / "pattern.bin", nullptr, nullptr), kPatternSHA256);
}

TEST(GalleryJobHash, refusesLinksFoldersAndStops) {
    kw_test::TempFolder folder;
    const std::string target = folder.write("pattern.bin", patternBytes());
    ASSERT_EQ(::symlink(target.c_str(), (folder / "link.bin").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    // A path the job must refuse and the exact message it must give; the error code is 2 for each
    // of them.
    struct Case {
        std::string path;
        const char* message;
    };
    // A link is refused with the same message as a missing file, while a folder and a pipe share
    // the message for sources of the wrong kind.
    for (const Case& c : {Case{folder / "link.bin", "Cannot read the source file."},
                          Case{folder / "missing.bin", "Cannot read the source file."},
                          Case{folder.path(), "The source is missing, linked or unsupported."},
                          // Opening a pipe must not wait for a writer.
                          Case{folder / "pipe", "The source is missing, linked or unsupported."}}) {
        // 7 is a marker: a refused job must leave the caller's sum untouched, so a half-computed
        // value is never mistaken for a result.
        std::uint32_t crc = 7;
        auto result = KWGalleryJobHashAndCRC(c.path, nullptr, &crc);
        ASSERT_FALSE(result) << c.path;
        EXPECT_TRUE(result.error().is(KWGalleryErrorDomain, 2)) << c.path;
        EXPECT_EQ(result.error().message, c.message) << c.path;
        EXPECT_EQ(crc, 7u);
    }
    // The flag is set before the call and the target is a readable regular file, so the stop is
    // the one reason left for the failure.
    std::atomic<bool> stop{true};
    std::uint32_t crc = 7;
    auto stopped = KWGalleryJobHashAndCRC(target, &stop, &crc);
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is(KWGalleryErrorDomain, 2));
    EXPECT_EQ(stopped.error().message, "Preparation cancelled.");
    EXPECT_EQ(crc, 7u);
}

TEST(GallerySafeDirectory, needsTheFolderAndBothOutputFoldersUnlinked) {
    kw_test::TempFolder root;
    const std::string draft = root / "draft";
    // Asks afresh on every call, so the steps below can change the disk in between. Every cause of
    // refusal gives the same code and message.
    auto refused = [&] {
        auto status = KWGallerySafeDirectory(draft);
        return !status && status.error().is(KWGalleryErrorDomain, 1) &&
               status.error().message == "The gallery folder is missing or contains a linked output folder.";
    };
    EXPECT_TRUE(refused());  // no folder
    ASSERT_EQ(::mkdir(draft.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((draft + "/previews").c_str(), 0700), 0);
    EXPECT_TRUE(refused());  // no masters
    ASSERT_EQ(::mkdir((draft + "/masters").c_str(), 0700), 0);
    EXPECT_TRUE(KWGallerySafeDirectory(draft));
    ASSERT_EQ(::rmdir((draft + "/previews").c_str()), 0);
    // The link leads to a real, existing folder, so a check that followed links would wrongly
    // accept it.
    ASSERT_EQ(::mkdir((root / "elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((root / "elsewhere").c_str(), (draft + "/previews").c_str()), 0);
    EXPECT_TRUE(refused());  // previews linked to a real folder
    // Removes the link and not the folder behind it, which frees the name for the plain file that
    // follows.
    ASSERT_EQ(::unlink((draft + "/previews").c_str()), 0);
    root.write("draft/previews", std::string("not a folder"));
    EXPECT_TRUE(refused());
    EXPECT_FALSE(KWGallerySafeDirectory(""));
    EXPECT_TRUE(::access((draft + "/missing").c_str(), F_OK) != 0);  // nothing was made
}

// The name becomes the suffix of the generated test, so it may hold only letters, digits and
// underscores and must differ from the others.
struct LanguageCase {
    const char* name;
    std::vector<std::string> preferred;
    const char* language;
};

class GalleryLanguage : public testing::TestWithParam<LanguageCase> {};

TEST_P(GalleryLanguage, isTheFirstPreferredGalleryLanguage) {
    EXPECT_EQ(KWGalleryLanguageFor(GetParam().preferred), GetParam().language);
}

// The first entry that names a gallery language wins once region, encoding and modifier are cut
// off: "pt-BR" is passed over, "de-AT" becomes "de" and "en-US" is not reached. A list without a
// match, or an empty one, gives "en".
INSTANTIATE_TEST_SUITE_P(
    Values, GalleryLanguage,
    testing::Values(LanguageCase{"regionsDropped", {"pt-BR", "de-AT", "en-US"}, "de"},
                    LanguageCase{"onlyFrench", {"fr"}, "en"},
                    LanguageCase{"none", {}, "en"},
                    LanguageCase{"posixLocale", {"lt_LT.UTF-8"}, "lt"},
                    LanguageCase{"modifier", {"C", "POSIX", "it@euro"}, "it"},
                    LanguageCase{"capitals", {"PL"}, "pl"},
                    LanguageCase{"notAPrefixMatch", {"esperanto", "es"}, "es"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GalleryLanguage, comesFromLanguageThenTheLocaleVariables) {
    ScopedEnvironment language("LANGUAGE", "fr:de_DE:en");
    ScopedEnvironment all("LC_ALL", std::nullopt);
    ScopedEnvironment messages("LC_MESSAGES", "it_IT.UTF-8");
    // LANG must not show up in the list, since LC_MESSAGES is set and takes its place.
    ScopedEnvironment lang("LANG", "es_ES.UTF-8");
    EXPECT_EQ(KWPreferredLanguages(), (std::vector<std::string>{"fr", "de_DE", "en", "it_IT.UTF-8"}));
    // "fr" comes first but is no gallery language, so the answer is the next entry, "de_DE"
    // without its region.
    EXPECT_EQ(KWDefaultGalleryLanguage(), "de");
    {
        ScopedEnvironment noLanguage("LANGUAGE", std::nullopt);
        EXPECT_EQ(KWDefaultGalleryLanguage(), "it");
        // LC_ALL goes before LC_MESSAGES, so "pl_PL" now hides "it_IT.UTF-8".
        ScopedEnvironment allSet("LC_ALL", "pl_PL");
        EXPECT_EQ(KWDefaultGalleryLanguage(), "pl");
    }
}

TEST(GalleryLanguage, normalisesToAGalleryLanguage) {
    // LANGUAGE would go before LC_ALL; with it unset, the default language is "de".
    ScopedEnvironment language("LANGUAGE", std::nullopt);
    ScopedEnvironment all("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(KWNormalizedGalleryLanguage("DE"), "de");
    EXPECT_EQ(KWNormalizedGalleryLanguage("lt"), "lt");
    // Here a region is not cut off: "en-GB" falls back to the default "de" instead of becoming
    // "en". Numbers, null and arrays must fall back too, without throwing.
    for (const nlohmann::json& other : {nlohmann::json("en-GB"), nlohmann::json(""), nlohmann::json(3),
                                        nlohmann::json(), nlohmann::json("fr"), nlohmann::json::array({"en"})})
        EXPECT_EQ(KWNormalizedGalleryLanguage(other), "de") << other.dump();
}

}  // namespace
