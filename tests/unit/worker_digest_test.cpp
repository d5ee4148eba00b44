/*
 * Unit tests for the MD5 helpers. digest_of_bytes and file_digest must agree and give lower-case
 * hex. digest_matches_ignoring_case must accept only a full 32-digit hex digest that is equal
 * apart from letter case. Both digest functions must return an empty result instead of crashing
 * when the crypto library offers no MD5.
 */
#include "files/file_digest.hpp"
#include "support/test_paths.hpp"
#include "support/zip_builder.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <random>

namespace qel {
namespace {

TEST(FileDigest, IsLowerCaseHexMd5) {
    // The expected digests are the ones for an empty input and for "abc"; the second is reused as
    // the known-good value below.
    EXPECT_EQ(digest_of_bytes(test::bytes_of("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(digest_of_bytes(test::bytes_of("abc")), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(FileDigest, StreamingAFileGivesTheDigestOfItsBytes) {
    test::TempDir dir;
    // Larger than the read buffer and not a multiple of it.
    std::vector<std::uint8_t> bytes(700 * 1024 + 13);
    // A fixed seed gives the same bytes on every run, so a failure repeats the same way.
    std::mt19937 random(7);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    std::ofstream(dir / "big.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(file_digest(dir / "big.bin").value(), digest_of_bytes(bytes));
    // A file that cannot be opened gives an empty result rather than a digest.
    EXPECT_FALSE(file_digest(dir / "missing.bin").has_value());
}

TEST(FileDigest, DownloadCheckIgnoresCaseButNeedsThirtyTwoHexDigits) {
    const std::string computed = "900150983cd24fb0d6963f7d28e17f72";
    EXPECT_TRUE(digest_matches_ignoring_case(computed, "900150983CD24FB0D6963F7D28E17F72"));
    EXPECT_TRUE(digest_matches_ignoring_case(computed, computed));
    // The refusals are 31 digits, 33 digits, no digits, a non-hex 'g', and a well-formed but
    // different digest.
    EXPECT_FALSE(digest_matches_ignoring_case(computed, "900150983cd24fb0d6963f7d28e17f7"));
    EXPECT_FALSE(digest_matches_ignoring_case(computed, computed + "0"));
    EXPECT_FALSE(digest_matches_ignoring_case(computed, ""));
    EXPECT_FALSE(digest_matches_ignoring_case(computed, "900150983cd24fb0d6963f7d28e17g72"));
    EXPECT_FALSE(digest_matches_ignoring_case(computed, "d41d8cd98f00b204e9800998ecf8427e"));
}

// MD5 is fetched from the crypto library's providers; with a property no provider has, as in a
// set-up without MD5, there is none.
TEST(FileDigest, WithoutMd5BothDigestsFailInsteadOfCrashing) {
    test::TempDir dir;
    std::ofstream(dir / "a.txt") << "abc";
    // nullptr targets the default library context; no provider has this property, so every MD5
    // fetch fails until the properties are reset.
    ASSERT_EQ(EVP_set_default_properties(nullptr, "provider=qel-none"), 1);
    const auto of_bytes = digest_of_bytes(test::bytes_of("abc"));
    const auto of_file = file_digest(dir / "a.txt");
    // The reset comes before any expectation, so the check below and later tests fetch MD5
    // normally again.
    EVP_set_default_properties(nullptr, "");
    EXPECT_FALSE(of_bytes.has_value());
    EXPECT_FALSE(of_file.has_value());
    EXPECT_EQ(digest_of_bytes(test::bytes_of("abc")), "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace
} // namespace qel
