/*
 * Tests release signature verification and content checking with freshly generated signing keys.
 * The fixture signs a serialized statement of release 42. verify_release takes the statement
 * bytes, the signature file bytes and the trusted keys, and returns the parsed statement with the
 * index of the key that signed it. The tests show that the signature is checked before the
 * statement is parsed, that a changed byte or a foreign key is refused, and that a malformed
 * signature file is a separate error. ContentCheck takes bytes in pieces against a signed digest
 * and size and refuses as soon as a mismatch is certain.
 */
#include "qel-publish/signing_key.hpp"
#include "signing/content_check.hpp"
#include "signing/signature.hpp"
#include "support/test_paths.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace qel::signing {
namespace {

using publish::SigningKey;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class ReleaseSignature : public ::testing::Test {
protected:
    // Signs the exact bytes of text and wraps the signature in the signature file's text form.
    std::string signature_of(const SigningKey& key, std::string_view text) {
        return signature_file_text(key.sign(bytes_of(text)).value());
    }
    Result<VerifiedRelease> verify(std::string_view text, std::string_view signature,
                                   const TrustedKeys& trusted) {
        return verify_release(bytes_of(text), bytes_of(signature), trusted);
    }

    // key_ is the only trusted key, and other_ is a valid key outside trusted_. Members are built
    // in order, so key_ comes before trusted_ and statement_ before text_.
    SigningKey key_ = SigningKey::generate().value();
    SigningKey other_ = SigningKey::generate().value();
    TrustedKeys trusted_{{key_.public_key()}};
    ReleaseStatement statement_{
        42, {measure(bytes_of("list")).value()}, {measure(bytes_of("zip")).value()}};
    std::string text_ = serialize(statement_);
};

TEST_F(ReleaseSignature, AcceptsTheTrustedKeysSignatureOnly) {
    const auto signature = signature_of(key_, text_);
    // The file text has the fixed length signature_file_size.
    EXPECT_EQ(signature.size(), signature_file_size);
    auto verified = verify(text_, signature, trusted_);
    ASSERT_TRUE(verified) << verified.error().display_text();
    EXPECT_EQ(verified->statement, statement_);
    // key_index is the signer's position in the trusted keys.
    EXPECT_EQ(verified->key_index, 0u);

    auto foreign = verify(text_, signature_of(other_, text_), trusted_);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().kind, SigningError::Kind::SignatureInvalid);
}

TEST_F(ReleaseSignature, RefusesAStatementChangedInAnyByte) {
    const auto signature = signature_of(key_, text_);
    // Flipping the lowest bit of each byte in turn gives SignatureInvalid even where the changed
    // text would not parse, so the signature is checked before the statement is read.
    for (std::size_t i = 0; i < text_.size(); ++i) {
        auto changed = text_;
        changed[i] ^= 0x01;
        auto verified = verify(changed, signature, trusted_);
        ASSERT_FALSE(verified) << i;
        EXPECT_EQ(verified.error().kind, SigningError::Kind::SignatureInvalid) << i;
    }
}

TEST_F(ReleaseSignature, RefusesMissingTruncatedOrMalformedSignatures) {
    const auto signature = signature_of(key_, text_);
    auto flipped = signature;
    // Swaps one character for another valid one, so the file stays well formed and only the
    // signature is wrong.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    EXPECT_EQ(verify(text_, flipped, trusted_).error().kind, SigningError::Kind::SignatureInvalid);
    // Wrong length, extra or changed line ends, a leading space, or a file of nothing but line
    // feeds each fail as a SignatureFile error.
    const std::string malformed[] = {
        "",
        signature.substr(0, signature.size() - 1),
        signature.substr(0, 44) + "\n",
        signature + "\n",
        signature.substr(0, signature.size() - 1) + "\r\n",
        " " + signature.substr(1),
        std::string(signature_file_size, '\n'),
    };
    for (const auto& bad : malformed) {
        auto verified = verify(text_, bad, trusted_);
        ASSERT_FALSE(verified) << bad;
        EXPECT_EQ(verified.error().kind, SigningError::Kind::SignatureFile) << bad;
    }
}

TEST_F(ReleaseSignature, AcceptsEitherKeyWhileKeysChange) {
    const SigningKey third = SigningKey::generate().value();
    const TrustedKeys both{{key_.public_key(), other_.public_key()}};
    // With two trusted keys, the index tells which of them signed.
    EXPECT_EQ(verify(text_, signature_of(key_, text_), both)->key_index, 0u);
    EXPECT_EQ(verify(text_, signature_of(other_, text_), both)->key_index, 1u);
    auto foreign = verify(text_, signature_of(third, text_), both);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().kind, SigningError::Kind::SignatureInvalid);
}

TEST_F(ReleaseSignature, ReadsTheStatementOnlyOnceItsSignatureHolds) {
    // A trusted key's signature over a text that is not a statement still gives no release.
    const std::string not_statement = text_ + "extra\n";
    auto verified = verify(not_statement, signature_of(key_, not_statement), trusted_);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().kind, SigningError::Kind::Statement);

    // A valid signature does not save a text longer than max_statement_size; it is still refused
    // as a statement.
    const std::string oversized(max_statement_size + 1, 'x');
    EXPECT_EQ(verify(oversized, signature_of(key_, oversized), trusted_).error().kind,
              SigningError::Kind::Statement);
}

// Checks the standard SHA-256 digest of "abc" and the byte count of 3.
TEST(ContentCheck, MeasuresSha256AndSize) {
    const auto abc = measure(bytes_of("abc")).value();
    EXPECT_EQ(to_hex(abc.sha256),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(abc.size, 3u);
}

TEST(ContentCheck, TakesTheBytesInAnyPieces) {
    // A 100000-byte pattern of i*7 truncated to a byte, so that pieces taken at different offsets
    // hold different bytes.
    std::string content(100000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    const auto expected = measure(bytes_of(content)).value();
    // substr clamps the last piece, so a piece size of 65536 ends with a piece of 34464 bytes.
    for (std::size_t piece : {1u, 1000u, 65536u, 100000u}) {
        // A new check for each piece size; announcing the right size, or no size, is accepted
        // before any bytes are fed.
        auto check = ContentCheck::create(expected, "base/vasta10.zip").value();
        ASSERT_TRUE(check.check_announced(content.size()));
        ASSERT_TRUE(check.check_announced(std::nullopt));
        for (std::size_t at = 0; at < content.size(); at += piece)
            ASSERT_TRUE(check.feed(bytes_of(std::string_view(content).substr(at, piece))));
        EXPECT_TRUE(check.finish()) << piece;
    }
}

TEST(ContentCheck, RefusesOtherBytesAsSoonAsItCan) {
    const std::string content = "the signed base game";
    const auto expected = measure(bytes_of(content)).value();
    // Runs steps on a fresh check and requires a ContentMismatch whose text starts with the path
    // given to create.
    auto refused = [&](auto&& steps) {
        auto check = ContentCheck::create(expected, "base/vasta10.zip").value();
        auto result = steps(check);
        EXPECT_FALSE(result);
        if (!result) {
            EXPECT_EQ(result.error().kind, SigningError::Kind::ContentMismatch);
            EXPECT_TRUE(result.error().display_text().starts_with(
                "base/vasta10.zip does not match the signed release: "))
                << result.error().display_text();
        }
    };
    // An announced size one byte too large is refused before any byte arrives.
    refused([&](ContentCheck& c) { return c.check_announced(content.size() + 1); });
    refused([&](ContentCheck& c) {
        EXPECT_TRUE(c.feed(bytes_of(content)));
        return c.feed(bytes_of("x")); // one byte past the signed size fails at once
    });
    // Content one byte short passes feed and fails only at finish.
    refused([&](ContentCheck& c) {
        EXPECT_TRUE(c.feed(bytes_of(std::string_view(content).substr(1))));
        return c.finish();
    });
    // Same size with the last byte changed, so only the digest can catch it at finish.
    refused([&](ContentCheck& c) {
        auto changed = content;
        changed.back() ^= 0x20;
        EXPECT_TRUE(c.feed(bytes_of(changed)));
        return c.finish();
    });
}

// measure_file must equal measure on the same bytes. A same-size change ("lisT") is a
// ContentMismatch, and a missing file is an Io error.
TEST(ContentCheck, ChecksFilesOnDisk) {
    test::TempDir dir;
    std::ofstream(dir / "list.json", std::ios::binary) << "list";
    const auto expected = measure(bytes_of("list")).value();
    EXPECT_EQ(measure_file(dir / "list.json").value(), expected);
    EXPECT_TRUE(check_file(dir / "list.json", expected, "meta/patchlist.json"));
    std::ofstream(dir / "list.json", std::ios::binary) << "lisT";
    EXPECT_EQ(check_file(dir / "list.json", expected, "meta/patchlist.json").error().kind,
              SigningError::Kind::ContentMismatch);
    EXPECT_EQ(check_file(dir / "missing", expected, "meta/patchlist.json").error().kind,
              SigningError::Kind::Io);
}

} // namespace
} // namespace qel::signing
