/*
 * Wraps an OpenSSL EVP_PKEY holding an Ed25519 key, owned by a unique_ptr whose deleter frees it.
 * generate makes a fresh key. Both load overloads read up to one byte past the size bound into a
 * buffer and hand it to from_pem, which parses it, refuses encrypted and non-Ed25519 keys, and
 * wipes the buffer. private_pem, public_key and sign then work on the held key: PEM text for the
 * key file, the raw public bytes, and signatures over a message.
 */
#include "signing_key.hpp"

#include "crypto/openssl_handles.hpp"
#include "failure.hpp"

#include <istream>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <qel/filesys/file.hpp>
#include <qel/filesys/operations.hpp>
#include <vector>

namespace qel::publish {
namespace {

// A PEM key file is a few hundred bytes; this bounds what is read from a wrong path.
constexpr std::size_t max_key_file_size = 16 * 1024;

// Refuses to prompt: an encrypted key fails instead of waiting on the terminal.
int no_pass_phrase(char*, int, int, void*) {
    // Returning -1 from the pass phrase callback reports failure, so reading an encrypted PEM key
    // fails at once.
    return -1;
}

} // namespace

void SigningKey::KeyDeleter::operator()(evp_pkey_st* key) const {
    EVP_PKEY_free(key);
}

std::expected<SigningKey, std::string> SigningKey::generate() {
    // No library context or properties are named, so OpenSSL's defaults are used.
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        return std::unexpected(std::string("cannot generate an Ed25519 key"));
    return SigningKey(std::move(key));
}

std::expected<SigningKey, std::string> SigningKey::load(const std::filesystem::path& file) {
    // The key decides what every launcher installs: one that others can read is as good as
    // published.
    auto shared = filesys::readable_by_others(file);
    if (!shared)
        return std::unexpected("cannot read " + quoted(file) + ": " +
                               filesys::error_text(shared.error()));
    // Permissions are checked before the file is opened, so a key that others can read is refused
    // without being read.
    if (*shared)
        return std::unexpected("the signing key " + quoted(file) +
                               " can be read by its group or by others; make it readable by its "
                               "owner only (chmod 600)");
    auto opened = filesys::File::open(file, filesys::OpenMode::Read);
    if (!opened)
        return std::unexpected("cannot open " + quoted(file) + ": " +
                               filesys::error_text(opened.error()));
    // One byte past the bound: a file of 16 KiB plus one byte or more fills the buffer, and
    // from_pem refuses it as too large.
    std::vector<char> text(max_key_file_size + 1);
    std::size_t size = 0;
    // read_at may return fewer bytes than asked for, so reading goes on at the next offset until
    // it returns 0 at end of file or the buffer is full.
    while (size < text.size()) {
        auto count =
            opened->read_at(size, std::span(reinterpret_cast<std::uint8_t*>(text.data()) + size,
                                            text.size() - size));
        if (!count) {
            // The whole buffer is wiped, part of the key included, before the error returns.
            OPENSSL_cleanse(text.data(), text.size());
            return std::unexpected("cannot read " + quoted(file) + ": " +
                                   filesys::error_text(count.error()));
        }
        if (*count == 0)
            break;
        size += *count;
    }
    return from_pem(text, size, quoted(file));
}

std::expected<SigningKey, std::string> SigningKey::load(std::istream& in) {
    std::vector<char> text(max_key_file_size + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    const auto size = static_cast<std::size_t>(in.gcount());
    // Reaching end of input sets eof and fail but not bad, so only a stream error stops the load
    // here; gcount gives what was read.
    if (in.bad()) {
        OPENSSL_cleanse(text.data(), text.size());
        return std::unexpected(std::string("cannot read the signing key from standard input"));
    }
    return from_pem(text, size, "the key on standard input");
}

std::expected<SigningKey, std::string>
SigningKey::from_pem(std::vector<char>& text, std::size_t size, const std::string& what) {
    // The whole buffer is wiped, not just its first `size` bytes, on every path out.
    const auto forget_text = [&] { OPENSSL_cleanse(text.data(), text.size()); };
    if (size > max_key_file_size) {
        forget_text();
        return std::unexpected(what + " is too large for a key file");
    }
    // The BIO reads straight from `text`, so it is released before the buffer is wiped; size is at
    // most 16 KiB here, which fits the int.
    openssl::Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(size)));
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_pass_phrase, nullptr) : nullptr);
    bio.reset();
    forget_text();
    // A failed parse leaves entries in OpenSSL's error queue; clearing it keeps them from showing
    // up in later calls.
    ERR_clear_error();
    if (!key)
        return std::unexpected(what + " is not an unencrypted PEM private key");
    // A valid RSA or EC private key parses above and is refused here.
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        return std::unexpected(what + " holds no Ed25519 key");
    return SigningKey(std::move(key));
}

std::expected<std::string, std::string> SigningKey::private_pem() const {
    // A secure-heap memory BIO, so the PEM text of the private key sits in that memory while it is
    // built.
    openssl::Bio bio(BIO_new(BIO_s_secmem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::unexpected(std::string("cannot write the key as PEM"));
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The text is copied out of the BIO, which frees its memory when it goes out of scope on
    // return.
    return std::string(data, static_cast<std::size_t>(size));
}

signing::PublicKey SigningKey::public_key() const {
    signing::PublicKey raw{};
    std::size_t size = raw.size();
    // size passes raw's capacity in and receives the number of bytes written.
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
