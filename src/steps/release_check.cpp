#include "steps/release_check.hpp"

#include "download/download.hpp"
#include "signing/release_record.hpp"
#include "signing/release_statement.hpp"

#include <string>

namespace qel {
namespace {

constexpr std::string_view not_fetched = "Failed to get release signature";
constexpr std::string_view not_verified = "Failed to verify release signature";
constexpr std::string_view older_release = "Server release is older than the installed one";
constexpr std::string_view record_failed = "Failed while checking release record";

// Both files are small and of known size: a larger body is malformed, and is refused as soon as
// it shows rather than held in memory.
class SizeLimit final : public BodyCheck {
public:
    SizeLimit(std::uint64_t limit, std::string refusal)
        : limit_(limit), refusal_(std::move(refusal)) {}

    std::expected<void, std::string> on_announced(std::optional<std::uint64_t> length) override {
        if (length && *length > limit_)
            return std::unexpected(refusal_);
        return {};
    }
    std::expected<void, std::string> on_piece(std::span<const std::uint8_t> piece) override {
        if (piece.size() > limit_ - received_)
            return std::unexpected(refusal_);
        received_ += piece.size();
        return {};
    }

private:
    std::uint64_t limit_;
    std::string refusal_;
    std::uint64_t received_ = 0;
};

std::expected<std::vector<std::uint8_t>, WorkerError> fetch_small_file(const StepContext& context,
                                                                       const Url& url,
                                                                       std::uint64_t limit,
                                                                       std::string refusal) {
    SizeLimit check(limit, std::move(refusal));
    auto body = download_bytes(context.http_client, url, {}, &check, Freshness::Revalidated);
    if (!body)
        return std::unexpected(WorkerError{
            std::string(body.error().kind == TransferError::Kind::Refused ? not_verified
                                                                          : not_fetched),
            body.error().display_text()});
    return *std::move(body);
}

WorkerError record_error(const signing::SigningError& error) {
    return {std::string(error.kind == signing::SigningError::Kind::OlderRelease ? older_release
                                                                                : record_failed),
            error.display_text()};
}

} // namespace

std::expected<signing::VerifiedRelease, WorkerError>
check_signed_release(const StepContext& context, const signing::TrustedKeys& keys) {
    context.send(WorkerEvent::Status{"Checking release signature"});
    const auto limit_text = [](std::string_view what, std::size_t limit) {
        return std::string(what) + ": longer than " + std::to_string(limit) + " bytes";
    };
    auto statement = fetch_small_file(context, context.endpoints.release_statement_url,
                                      signing::max_statement_size,
                                      limit_text("Release statement", signing::max_statement_size));
    if (!statement)
        return std::unexpected(statement.error());
    auto signature = fetch_small_file(
        context, context.endpoints.release_signature_url, signing::signature_file_size,
        limit_text("Release signature", signing::signature_file_size));
    if (!signature)
        return std::unexpected(signature.error());

    auto verified = signing::verify_release(*statement, *signature, keys);
    if (!verified)
        return std::unexpected(
            WorkerError{std::string(not_verified), verified.error().display_text()});
    const auto release = verified->statement.release;
    if (auto checked =
            signing::check_release(signing::release_record_path(context.install_dir), release);
        !checked)
        return std::unexpected(record_error(checked.error()));
    context.console.output_line("Verified release " + std::to_string(release) + " (key " +
                                std::to_string(verified->key_index + 1) + " of " +
                                std::to_string(keys.keys.size()) + ")");
    return *std::move(verified);
}

std::expected<void, WorkerError> record_signed_release(const StepContext& context,
                                                       std::uint64_t release) {
    if (auto accepted =
            signing::accept_release(signing::release_record_path(context.install_dir), release);
        !accepted)
        return std::unexpected(record_error(accepted.error()));
    return {};
}

} // namespace qel
