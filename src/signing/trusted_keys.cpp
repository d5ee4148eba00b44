/*
 * Parses the build setting of trusted release keys. The text is split at each ";", and each part
 * is trimmed of surrounding spaces and base64-decoded into a 32-byte Ed25519 key. An empty part, a
 * bad key, a repeated key or too many keys ends the parse with a KeySetting error naming the key
 * by its 1-based position.
 */
#include "signing/trusted_keys.hpp"

#include "signing/base64.hpp"

#include <algorithm>

namespace qel::signing {
namespace {

// Only spaces are trimmed; tabs or line feeds remain and then fail base64 decoding.
std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

std::unexpected<SigningError> bad_setting(std::string text) {
    return signing_failure(SigningError::Kind::KeySetting, "Release public key setting: " + text);
}

} // namespace

Result<TrustedKeys> parse_trusted_keys(std::string_view setting) {
    TrustedKeys trusted;
    std::size_t start = 0;
    for (;;) {
        const auto end = setting.find(';', start);
        const auto part = trim_spaces(setting.substr(start, end - start));
        const auto number = std::to_string(trusted.keys.size() + 1);
        // Catches an empty setting and a trailing ";", as in "a;".
        if (part.empty())
            return bad_setting("key " + number + " is empty");
        auto bytes = base64_decode(part);
        if (!bytes || bytes->size() != public_key_size)
            return bad_setting("key " + number +
                               " is not the base64 text of a 32-byte Ed25519 public key");
        PublicKey key;
        std::copy(bytes->begin(), bytes->end(), key.begin());
        if (std::find(trusted.keys.begin(), trusted.keys.end(), key) != trusted.keys.end())
            return bad_setting("key " + number + " is given twice");
        trusted.keys.push_back(key);
        if (end == std::string_view::npos)
            break;
        // Checked only when another ";" follows: "a;b" passes, while "a;b;c" is refused before c
        // is read.
        if (trusted.keys.size() == max_trusted_keys)
            return bad_setting("more than " + std::to_string(max_trusted_keys) + " keys");
        start = end + 1;
    }
    return trusted;
}

std::string public_key_text(const PublicKey& key) {
    return base64_encode(key);
}

} // namespace qel::signing
