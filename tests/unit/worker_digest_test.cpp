#include "files/file_digest.hpp"
#include "files/name_rule.hpp"
#include "support/test_paths.hpp"
#include "support/zip_builder.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <random>

namespace qel {
namespace {

TEST(FileDigest, IsLowerCaseHexMd5) {
    EXPECT_EQ(digest_of_bytes(test::bytes_of("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(digest_of_bytes(test::bytes_of("abc")), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(FileDigest, StreamingAFileGivesTheDigestOfItsBytes) {
    test::TempDir dir;
    // Larger than the read buffer and not a multiple of it.
    std::vector<std::uint8_t> bytes(700 * 1024 + 13);
    std::mt19937 random(7);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    std::ofstream(dir / "big.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(file_digest(dir / "big.bin").value(), digest_of_bytes(bytes));
    EXPECT_FALSE(file_digest(dir / "missing.bin").has_value());
}

TEST(FileDigest, DownloadCheckIgnoresCaseButNeedsThirtyTwoHexDigits) {
    const std::string computed = "900150983cd24fb0d6963f7d28e17f72";
    EXPECT_TRUE(digest_matches_ignoring_case(computed, "900150983CD24FB0D6963F7D28E17F72"));
    EXPECT_TRUE(digest_matches_ignoring_case(computed, computed));
    EXPECT_FALSE(digest_matches_ignoring_case(computed, "900150983cd24fb0d6963f7d28e17f7"));
    EXPECT_FALSE(digest_matches_ignoring_case(computed, computed + "0"));
    EXPECT_FALSE(digest_matches_ignoring_case(computed, ""));
    EXPECT_FALSE(digest_matches_ignoring_case(computed, "900150983cd24fb0d6963f7d28e17g72"));
    EXPECT_FALSE(digest_matches_ignoring_case(computed, "d41d8cd98f00b204e9800998ecf8427e"));
}

TEST(EnclosedName, KeepsNamesInsideTheirDirectory) {
    struct Case {
        std::string name;
        bool enclosed;
    };
    const Case cases[] = {
        {"qel.exe", true},       {"data/../x.dat", true},
        {"a/./b/../c", true},    {"sub/dir/", true},
        {"a\\b.txt", true},      {"../evil.dll", false},
        {"a/../../x", false},    {"a\\..\\..\\x", false},
        {"..", false},           {"/x", false},
        {"\\x", false},          {"//server/share/x", false},
        {"\\\\?\\C:\\x", false}, {"C:x", false},
        {"c:\\x", false},        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_enclosed_name(c.name), c.enclosed) << c.name;
}

} // namespace
} // namespace qel
