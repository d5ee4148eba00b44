#pragma once
// The operator's Ed25519 release signing key: made, stored as PEM, loaded and used by
// qel-publish only. The launcher holds nothing but the public half.

#include "signing/signature.hpp"
#include "signing/trusted_keys.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The crypto library's key type, named here so its header stays out of ours.
struct evp_pkey_st;

namespace qel::publish {

class SigningKey {
public:
    static std::expected<SigningKey, std::string> generate();
    // An unencrypted PEM private key holding an Ed25519 key; anything else is refused, and an
    // encrypted key is refused without asking for a pass phrase.
    // A key file that its group or others can read (POSIX permission bits) is refused.
    static std::expected<SigningKey, std::string> load(const std::filesystem::path& file);
    // The same from a stream (standard input, for a key kept as a CI secret).
    static std::expected<SigningKey, std::string> load(std::istream& in);

    // The private key as PKCS #8 PEM text. Write it only with create_private_file.
    std::expected<std::string, std::string> private_pem() const;
    signing::PublicKey public_key() const;
    std::expected<signing::Signature, std::string>
    sign(std::span<const std::uint8_t> message) const;

private:
    struct KeyDeleter {
        void operator()(evp_pkey_st* key) const;
    };
    using Key = std::unique_ptr<evp_pkey_st, KeyDeleter>;
    explicit SigningKey(Key key) : key_(std::move(key)) {}
    // Reads the first `size` bytes of `text` and wipes all of it; `what` names the key in errors.
    static std::expected<SigningKey, std::string>
    from_pem(std::vector<char>& text, std::size_t size, const std::string& what);
    Key key_;
};

} // namespace qel::publish
