#pragma once
// The one error type of release signing: a kind the caller can act on and a display text.

#include <expected>
#include <string>

namespace qel::signing {

struct SigningError {
    enum class Kind {
        KeySetting,       // the built-in public key text is not one or two keys
        Statement,        // the release statement is not in its exact form
        SignatureFile,    // the signature file is not one signature in its exact form
        SignatureInvalid, // no trusted key made this signature over these bytes
        ContentMismatch,  // a file's size or SHA-256 differs from the signed statement
        OlderRelease,     // the release is older than one accepted before, or the floor
        RetiredKey,       // signed by the old key once the new one signed an accepted release
        ReleaseChanged,   // the number of an accepted release with another statement
        RecordDamaged,    // the record of the accepted release cannot be read as ours
        Io,               // a file could not be read or written
        Crypto,           // the crypto library failed (out of memory and the like)
    };
    Kind kind;
    std::string text;

    const std::string& display_text() const { return text; }
};

template <class T> using Result = std::expected<T, SigningError>;

inline std::unexpected<SigningError> signing_failure(SigningError::Kind kind, std::string text) {
    return std::unexpected(SigningError{kind, std::move(text)});
}

} // namespace qel::signing
