/*
 * Adapts signing::ContentCheck to the downloader's BodyCheck interface. Each signing error becomes
 * its display text, which the downloader uses to stop the transfer.
 */
#include "steps/signed_download.hpp"

namespace qel {
namespace {

std::expected<void, std::string> as_text(signing::Result<void> checked) {
    if (!checked)
        return std::unexpected(checked.error().display_text());
    return {};
}

} // namespace

// The constructor is private, so a check exists only when a ContentCheck could be created for the
// expected file.
signing::Result<SignedBodyCheck> SignedBodyCheck::create(const signing::SignedFile& expected,
                                                         std::string name) {
    auto check = signing::ContentCheck::create(expected, std::move(name));
    if (!check)
        return std::unexpected(check.error());
    return SignedBodyCheck(*std::move(check));
}

std::expected<void, std::string>
SignedBodyCheck::on_announced(std::optional<std::uint64_t> length) {
    return as_text(check_.check_announced(length));
}

std::expected<void, std::string> SignedBodyCheck::on_piece(std::span<const std::uint8_t> piece) {
    return as_text(check_.feed(piece));
}

// Gives the same text form as the streaming hooks, so callers treat a final size or SHA-256
// mismatch like any other refusal.
std::expected<void, std::string> SignedBodyCheck::finish() {
    return as_text(check_.finish());
}

} // namespace qel
