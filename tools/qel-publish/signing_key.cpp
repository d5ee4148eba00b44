#include "signing_key.hpp"

#include "crypto/openssl_handles.hpp"
#include "failure.hpp"

#include <fstream>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <vector>

namespace qel::publish {
namespace {

// A PEM key file is a few hundred bytes; this bounds what is read from a wrong path.
constexpr std::size_t max_key_file_size = 16 * 1024;

// Refuses to prompt: an encrypted key fails instead of waiting on the terminal.
int no_pass_phrase(char*, int, int, void*) {
    return -1;
}

} // namespace

void SigningKey::KeyDeleter::operator()(evp_pkey_st* key) const {
    EVP_PKEY_free(key);
}

std::expected<SigningKey, std::string> SigningKey::generate() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        return std::unexpected(std::string("cannot generate an Ed25519 key"));
    return SigningKey(std::move(key));
}

std::expected<SigningKey, std::string> SigningKey::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::unexpected("cannot open " + quoted(file));
    std::vector<char> text(max_key_file_size + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    const auto size = static_cast<std::size_t>(in.gcount());
    if (in.bad())
        return std::unexpected("cannot read " + quoted(file));
    const auto forget_text = [&] { OPENSSL_cleanse(text.data(), text.size()); };
    if (size > max_key_file_size) {
        forget_text();
        return std::unexpected(quoted(file) + " is too large for a key file");
    }
    openssl::Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(size)));
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_pass_phrase, nullptr) : nullptr);
    bio.reset();
    forget_text();
    ERR_clear_error();
    if (!key)
        return std::unexpected(quoted(file) + " is not an unencrypted PEM private key");
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        return std::unexpected(quoted(file) + " holds no Ed25519 key");
    return SigningKey(std::move(key));
}

std::expected<std::string, std::string> SigningKey::private_pem() const {
    openssl::Bio bio(BIO_new(BIO_s_secmem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::unexpected(std::string("cannot write the key as PEM"));
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

signing::PublicKey SigningKey::public_key() const {
    signing::PublicKey raw{};
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &size);
    return raw;
}

std::expected<signing::Signature, std::string>
SigningKey::sign(std::span<const std::uint8_t> message) const {
    openssl::DigestContext context(EVP_MD_CTX_new());
    signing::Signature signature{};
    std::size_t size = signature.size();
    // Ed25519 hashes the message itself: no digest is named.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()) !=
            1 ||
        size != signature.size())
        return std::unexpected(std::string("cannot sign with the Ed25519 key"));
    return signature;
}

} // namespace qel::publish
