/*
 * Writes and checks detached Ed25519 signatures through OpenSSL's EVP interface.
 * parse_signature_file accepts only the exact base64-and-line-feed form and yields the 64 raw
 * bytes. verify_signature tries each trusted key in order through verify_with and reports the
 * first that verifies. verify_release chains these over a statement's bytes and parses the
 * statement only after a trusted key's signature is accepted.
 */
#include "signing/signature.hpp"

#include "crypto/openssl_handles.hpp"
#include "signing/base64.hpp"

#include <algorithm>
#include <openssl/evp.h>
#include <string_view>

namespace qel::signing {
namespace {

// LibraryFailed keeps a setup failure apart from a signature that does not match, so
// verify_signature can stop at once instead of moving to the next key.
enum class Verdict { Valid, Invalid, LibraryFailed };

Verdict verify_with(std::span<const std::uint8_t> message, const Signature& signature,
                    const PublicKey& key) {
    openssl::Key public_key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    openssl::DigestContext context(EVP_MD_CTX_new());
    // A failed allocation is a library failure, not a verdict on the signature.
    if (!public_key || !context)
        return Verdict::LibraryFailed;
    // Ed25519 hashes the message itself: no digest is named.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1)
        return Verdict::LibraryFailed;
    // Only 1 means a match; every other return value counts as Invalid, and the next key is tried.
    const int result = EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                                        message.data(), message.size());
    return result == 1 ? Verdict::Valid : Verdict::Invalid;
}

} // namespace

// Base64 of 64 bytes is 88 characters; with the line feed that makes 89, exactly
// signature_file_size.
std::string signature_file_text(const Signature& signature) {
    return base64_encode(signature) + "\n";
}

Result<Signature> parse_signature_file(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto refuse = [&](std::string why) {
        return signing_failure(SigningError::Kind::SignatureFile, "Release signature: " + why);
    };
    // The size check comes before decoding, so truncated or padded text is refused without further
    // work.
    if (text.size() != signature_file_size)
        return refuse(std::to_string(text.size()) + " bytes, expected " +
                      std::to_string(signature_file_size));
    if (!text.ends_with('\n'))
        return refuse("does not end with a line feed");
    // The final line feed is cut off before decoding, and the decoded length must be exactly 64.
    auto decoded = base64_decode(text.substr(0, text.size() - 1));
    if (!decoded || decoded->size() != signature_size)
        return refuse("not the base64 text of a 64-byte Ed25519 signature");
    Signature signature;
    std::copy(decoded->begin(), decoded->end(), signature.begin());
    return signature;
}

Result<std::size_t> verify_signature(std::span<const std::uint8_t> message,
                                     const Signature& signature, const TrustedKeys& trusted) {
    // Keys are tried in their setting order, and the first that verifies gives its index.
    for (std::size_t i = 0; i < trusted.keys.size(); ++i) {
        switch (verify_with(message, signature, trusted.keys[i])) {
        case Verdict::Valid:
            return i;
        case Verdict::Invalid:
            break;
        case Verdict::LibraryFailed:
            return signing_failure(SigningError::Kind::Crypto,
                                   "Release signature: the Ed25519 verifier could not be set up");
        }
    }
    return signing_failure(SigningError::Kind::SignatureInvalid,
                           trusted.keys.size() == 1
                               ? "Release signature: not made by the trusted key"
                               : "Release signature: not made by either trusted key");
}

Result<VerifiedRelease> verify_release(std::span<const std::uint8_t> statement_text,
                                       std::span<const std::uint8_t> signature_text,
                                       const TrustedKeys& trusted) {
    // The statement's size is checked before any signature work, so oversized text is never
    // verified or parsed.
    if (statement_text.size() > max_statement_size)
        return signing_failure(SigningError::Kind::Statement,
                               "Release statement: longer than " +
                                   std::to_string(max_statement_size) + " bytes");
    auto signature = parse_signature_file(signature_text);
    if (!signature)
        return std::unexpected(signature.error());
    auto key_index = verify_signature(statement_text, *signature, trusted);
    if (!key_index)
        return std::unexpected(key_index.error());
    // The statement's form is read only after its bytes are known to be signed by a trusted key.
    auto statement = parse_release_statement(statement_text);
    if (!statement)
        return std::unexpected(statement.error());
    return VerifiedRelease{*statement, *key_index};
}

} // namespace qel::signing
