#pragma once
// A download checked against the signed release while it arrives: a body whose announced
// length, size or SHA-256 is not what the operator signed stops the transfer, and the caller
// uses nothing of it.

#include "download/download.hpp"
#include "signing/content_check.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace qel {

class SignedBodyCheck final : public BodyCheck {
public:
    // `name` is the path the statement gives the file ("base/vasta10.zip"), for the texts.
    static signing::Result<SignedBodyCheck> create(const signing::SignedFile& expected,
                                                   std::string name);

    std::expected<void, std::string> on_announced(std::optional<std::uint64_t> length) override;
    std::expected<void, std::string> on_piece(std::span<const std::uint8_t> piece) override;
    // After the last piece: the size, then the SHA-256. Call once.
    std::expected<void, std::string> finish();

private:
    explicit SignedBodyCheck(signing::ContentCheck check) : check_(std::move(check)) {}
    signing::ContentCheck check_;
};

} // namespace qel
