#pragma once
// Checks a file's bytes against what the signed statement says of it: SHA-256 and size.
// The check takes the bytes piece by piece, so a download can be checked while it arrives
// and refused as soon as it runs past the signed size.

#include "signing/release_statement.hpp"
#include "signing/signing_error.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

// The crypto library's digest context, named here so its header stays out of ours.
struct evp_md_ctx_st;

namespace qel::signing {

class Sha256 {
public:
    static Result<Sha256> create();
    void update(std::span<const std::uint8_t> bytes);
    // Ends this digest; update and finish must not be called again.
    Sha256Digest finish();

private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    using Context = std::unique_ptr<evp_md_ctx_st, ContextDeleter>;
    explicit Sha256(Context context) : context_(std::move(context)) {}
    Context context_;
};

class ContentCheck {
public:
    // `name` is the path the statement uses ("base/vasta10.zip"), for the error texts.
    static Result<ContentCheck> create(SignedFile expected, std::string name);

    // Refuses a length announced by the server that is not the signed size; an unannounced
    // length is fine.
    Result<void> check_announced(std::optional<std::uint64_t> announced) const;
    // Refuses as soon as more bytes than the signed size have arrived.
    Result<void> feed(std::span<const std::uint8_t> piece);
    // After the last piece: the size and the digest must both match. Call once.
    Result<void> finish();

private:
    ContentCheck(SignedFile expected, std::string name, Sha256 digest)
        : expected_(expected), name_(std::move(name)), digest_(std::move(digest)) {}

    SignedFile expected_;
    std::string name_;
    Sha256 digest_;
    std::uint64_t received_ = 0;
};

// SHA-256 and size of bytes in memory, or of a file read piece by piece.
Result<SignedFile> measure(std::span<const std::uint8_t> bytes);
Result<SignedFile> measure_file(const std::filesystem::path& file);

// Whole bytes against the statement, e.g. the patch list once it is in memory.
Result<void> check_content(std::span<const std::uint8_t> bytes, const SignedFile& expected,
                           const std::string& name);
// A file on disk against the statement, read piece by piece.
Result<void> check_file(const std::filesystem::path& file, const SignedFile& expected,
                        const std::string& name);

} // namespace qel::signing
