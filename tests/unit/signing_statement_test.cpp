/*
 * Tests three text forms read by the signing code: the release statement, Base64 and the
 * trusted-key setting. Each form has one accepted spelling. A sample statement must serialize to a
 * fixed text and parse back, and lists of near-miss spellings must each be refused with the
 * matching error kind. Base64 round-trips every prefix of a short byte vector and rejects variants
 * of padding, whitespace and alphabet. The key setting takes one or two distinct keys, separated
 * by a semicolon.
 */
#include "signing/base64.hpp"
#include "signing/release_statement.hpp"
#include "signing/trusted_keys.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace qel::signing {
namespace {

// A view of the string's bytes with no copy; the string must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Consecutive byte values starting at first and wrapping past 0xff: digest_of(0xa0) holds 0xa0 to
// 0xbf, the hex seen in sample_text.
Sha256Digest digest_of(std::uint8_t first) {
    Sha256Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<std::uint8_t>(first + i);
    return digest;
}

// Release 1718000000 with two entries of digest and size. The struct holds no paths, so the text
// names the entries by their position.
const ReleaseStatement sample{1718000000, {digest_of(0xa0), 1234}, {digest_of(0x01), 0}};

const std::string sample_text =
    "qel-release-statement 1\n"
    "release 1718000000\n"
    "sha256 a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf size 1234 "
    "meta/patchlist.json\n"
    "sha256 0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20 size 0 "
    "base/vasta10.zip\n";

TEST(ReleaseStatement, HasOneTextThatReadsBack) {
    EXPECT_EQ(serialize(sample), sample_text);
    EXPECT_EQ(parse_release_statement(bytes_of(sample_text)).value(), sample);

    // All-maximum values give the longest text, which must still fit max_statement_size.
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    const ReleaseStatement largest{max, {digest_of(0xff), max}, {digest_of(0), max}};
    const auto text = serialize(largest);
    EXPECT_LE(text.size(), max_statement_size);
    EXPECT_EQ(parse_release_statement(bytes_of(text)).value(), largest);
}

TEST(ReleaseStatement, RefusesEveryOtherSpelling) {
    // Replaces the first occurrence. The EXPECT flags a pattern missing from sample_text, where
    // replace would throw std::out_of_range.
    auto replaced = [](std::string_view from, std::string_view to) {
        auto text = sample_text;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // The refused spellings include a leading zero, a plus sign, one past the largest 64-bit
    // value, doubled or trailing spaces, uppercase or short hex, a repeated path, a path with a
    // parent step and another hash name.
    const std::string cases[] = {
        "",
        sample_text.substr(0, sample_text.size() - 1), // no final line feed
        sample_text + "\n",
        sample_text + "note\n",
        "\xEF\xBB\xBF" + sample_text,
        replaced("\n", "\r\n"),
        replaced("statement 1", "statement 2"),
        replaced("release 1718000000", "release 0"),
        replaced("release 1718000000", "release 01718000000"),
        replaced("release 1718000000", "release +1718000000"),
        replaced("release 1718000000", "release 18446744073709551616"),
        replaced("release 1718000000", "release  1718000000"),
        replaced("release 1718000000", "release"),
        replaced("a0a1", "A0A1"),
        replaced("a0a1", "a0a"),
        replaced("size 1234", "size 01234"),
        replaced("size 1234", "size -1"),
        replaced("size 1234", "size 1234 "),
        replaced("size 0 ", "size  0 "),
        replaced("meta/patchlist.json", "meta/patchlist.json "),
        replaced("meta/patchlist.json", "base/vasta10.zip"),
        replaced("base/vasta10.zip", "base/../vasta10.zip"),
        replaced("sha256 0102", "sha512 0102"),
        std::string(max_statement_size + 1, 'x'),
    };
    for (const auto& text : cases) {
        auto parsed = parse_release_statement(bytes_of(text));
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().kind, SigningError::Kind::Statement) << text;
        // Every refusal carries the statement prefix, so a diagnostic shows which input failed.
        EXPECT_TRUE(parsed.error().display_text().starts_with("Release statement: "));
    }
}

// Prefixes of 0 to 5 bytes cover each remainder modulo 3, and so every padding length; the bytes
// include 0x00, 0xff and values with the high bit set.
TEST(Base64, DecodesOnlyWhatItEncodes) {
    const std::vector<std::uint8_t> bytes{0x00, 0xff, 0x10, 0x80, 0x7f};
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const std::span part(bytes.data(), n);
        const auto text = base64_encode(part);
        EXPECT_EQ(base64_decode(text), std::vector(part.begin(), part.end())) << text;
    }
    // A fixed vector ties the encoder to the standard alphabet and bit order.
    EXPECT_EQ(base64_encode(bytes_of("foobar")), "Zm9vYmFy");
    // Refused: missing padding, nonzero bits under the padding (Zh==, Zm9=), padding in the middle
    // or at the start, too much padding, whitespace, URL-safe characters and a stray trailing '='.
    for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zg==Zg==", "Zm9v YmFy", "Zm9v\n", "Zm-v",
                            "=Zg=", "Z===", "Zm9vYmFy=", "Zm9vYmF_"})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

// A key prints as 44 Base64 characters. The setting holds one key or two, separated by ';'; spaces
// around each key are dropped and the order is kept.
TEST(TrustedKeys, TakeOneOrTwoDifferentKeys) {
    PublicKey first{}, second{};
    first.fill(1);
    second.fill(2);
    const auto one = public_key_text(first), two = public_key_text(second);
    EXPECT_EQ(one.size(), 44u);
    EXPECT_EQ(parse_trusted_keys(one).value(), TrustedKeys{{first}});
    EXPECT_EQ(parse_trusted_keys(one + ";" + two).value(), (TrustedKeys{{first, second}}));
    EXPECT_EQ(parse_trusted_keys(" " + two + " ; " + one + " ").value(),
              (TrustedKeys{{second, first}}));

    PublicKey third{};
    third.fill(3);
    // In the short case, 40 characters carry 30 bytes and AQ== adds one more. B= leaves nonzero
    // bits under the padding.
    const std::string bad[] = {
        "",
        " ",
        one + ";",
        ";" + one,
        one + ";;" + two,
        one + ";" + two + ";" + public_key_text(third),
        one + ";" + one,
        one + "," + two,
        one + "\n",
        one.substr(0, 40) + "AQ==", // 31 bytes
        base64_encode(std::vector<std::uint8_t>(33, 1)),
        one.substr(0, 42) + "B=", // padding bits set
        "-----BEGIN PUBLIC KEY-----",
    };
    for (const auto& text : bad) {
        auto parsed = parse_trusted_keys(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().kind, SigningError::Kind::KeySetting) << text;
    }
}

} // namespace
} // namespace qel::signing
