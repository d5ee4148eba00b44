/*
 * Computes and checks SHA-256 digests and byte counts through OpenSSL's EVP interface. Sha256 owns
 * one digest context, freed by its deleter; ContentCheck pairs it with the signed size and a
 * running count, so pieces go through feed in order and finish is called once after the last one.
 * read_pieces reads a file in 256 KiB pieces at growing offsets and hands each to a callback,
 * which measure_file uses to total a file and check_file uses to feed a ContentCheck. measure and
 * check_content do the same for bytes already in memory.
 */
#include "signing/content_check.hpp"

#include <openssl/evp.h>
#include <qel/filesys/file.hpp>
#include <qel/filesys/operations.hpp>
#include <system_error>
#include <vector>

namespace qel::signing {
namespace {

// Every content refusal shares this Kind and a wording that names the file as the statement does.
std::unexpected<SigningError> mismatch(const std::string& name, std::string what) {
    return signing_failure(SigningError::Kind::ContentMismatch,
                           name + " does not match the signed release: " + what);
}

} // namespace

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

// The context is moved into the object only after EVP_DigestInit_ex succeeded, and the constructor
// is private, so update and finish work on a context already set up for SHA-256.
Result<Sha256> Sha256::create() {
    Context context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return signing_failure(SigningError::Kind::Crypto, "SHA-256 could not be set up");
    return Sha256(std::move(context));
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    return digest;
}

// The digest is set up before the check exists, so a Crypto error surfaces at creation and not
// from feed.
Result<ContentCheck> ContentCheck::create(SignedFile expected, std::string name) {
    auto digest = Sha256::create();
    if (!digest)
        return std::unexpected(digest.error());
    return ContentCheck(expected, std::move(name), *std::move(digest));
}

Result<void> ContentCheck::check_announced(std::optional<std::uint64_t> announced) const {
    if (announced && *announced != expected_.size)
        return mismatch(name_, "the server announces " + std::to_string(*announced) +
                                   " bytes, signed are " + std::to_string(expected_.size));
    return {};
}

Result<void> ContentCheck::feed(std::span<const std::uint8_t> piece) {
    // received_ never exceeds expected_.size, since this refusal comes before the count grows, so
    // the subtraction cannot wrap; with 100 signed bytes and 90 received, a 20-byte piece is
    // refused and a 10-byte piece accepted.
    if (piece.size() > expected_.size - received_)
        return mismatch(name_, "more than the signed " + std::to_string(expected_.size) + " bytes");
    received_ += piece.size();
    digest_.update(piece);
    return {};
}

Result<void> ContentCheck::finish() {
    // The size is checked first, so a short download reads as a size mismatch rather than a digest
    // one.
    if (received_ != expected_.size)
        return mismatch(name_, std::to_string(received_) + " bytes, signed are " +
                                   std::to_string(expected_.size));
    if (digest_.finish() != expected_.sha256)
        return mismatch(name_, "different SHA-256");
    return {};
}

Result<SignedFile> measure(std::span<const std::uint8_t> bytes) {
    auto digest = Sha256::create();
    if (!digest)
        return std::unexpected(digest.error());
    digest->update(bytes);
    return SignedFile{digest->finish(), bytes.size()};
}

namespace {

// Feeds the file to `consume` in pieces; the error is the consumer's or the read's.
template <class Consume>
Result<void> read_pieces(const std::filesystem::path& file, Consume&& consume) {
    auto in = filesys::File::open(file, filesys::OpenMode::Read);
    if (!in)
        return signing_failure(SigningError::Kind::Io, "Cannot open " + file.string() + ": " +
                                                           filesys::error_text(in.error()));
    std::vector<std::uint8_t> buffer(256 * 1024);
    for (std::uint64_t offset = 0;;) {
        // read_at gives how many bytes it placed at the offset, 0 at the end of the file; the
        // offset grows by that count, so a short read is simply followed by the next one.
        auto n = in->read_at(offset, buffer);
        if (!n)
            return signing_failure(SigningError::Kind::Io, "Cannot read " + file.string() + ": " +
                                                               filesys::error_text(n.error()));
        if (*n == 0)
            return {};
        // A refusing consumer ends the read at once, so check_file stops at the first piece that
        // runs past the signed size.
        if (auto consumed = consume(std::span(buffer).first(*n)); !consumed)
            return consumed;
        offset += *n;
    }
}

} // namespace

Result<SignedFile> measure_file(const std::filesystem::path& file) {
    auto digest = Sha256::create();
    if (!digest)
        return std::unexpected(digest.error());
    std::uint64_t size = 0;
    auto read = read_pieces(file, [&](std::span<const std::uint8_t> piece) -> Result<void> {
        digest->update(piece);
        size += piece.size();
        return {};
    });
    if (!read)
        return std::unexpected(read.error());
    return SignedFile{digest->finish(), size};
}

Result<void> check_file(const std::filesystem::path& file, const SignedFile& expected,
                        const std::string& name) {
    auto check = ContentCheck::create(expected, name);
    if (!check)
        return std::unexpected(check.error());
    auto read =
        read_pieces(file, [&](std::span<const std::uint8_t> piece) { return check->feed(piece); });
    if (!read)
        return read;
    return check->finish();
}

Result<void> check_content(std::span<const std::uint8_t> bytes, const SignedFile& expected,
                           const std::string& name) {
    auto check = ContentCheck::create(expected, name);
    if (!check)
        return std::unexpected(check.error());
    if (auto fed = check->feed(bytes); !fed)
        return fed;
    return check->finish();
}

} // namespace qel::signing
