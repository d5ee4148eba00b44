/*
 * Fetches the release statement and its signature, each with a hard size cap. It verifies the
 * signature against the built-in keys, hashes the statement, and checks the resulting candidate
 * against the installation's release record. record_signed_release later writes that same
 * candidate under the same trust. Failures become a short headline and a detail text through
 * record_error and the shared constants.
 */
#include "steps/release_check.hpp"

#include "download/download.hpp"
#include "signing/content_check.hpp"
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

    // A length announced over the limit is refused before any body arrives. An unannounced length
    // is left to on_piece.
    std::expected<void, std::string> on_announced(std::optional<std::uint64_t> length) override {
        if (length && *length > limit_)
            return std::unexpected(refusal_);
        return {};
    }
    std::expected<void, std::string> on_piece(std::span<const std::uint8_t> piece) override {
        // Compares against the room that is left rather than adding, so the sum cannot overflow.
        // With limit 100 and 90 received, a piece of 11 is refused and a piece of 10 passes.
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

// A refused transfer is reported under the verification headline, and any other failure under the
// fetch headline.
std::expected<std::vector<std::uint8_t>, WorkerError> fetch_small_file(const StepContext& context,
                                                                       const Url& url,
                                                                       std::uint64_t limit,
                                                                       std::string refusal) {
    SizeLimit check(limit, std::move(refusal));
    auto body = download_document(context.http_client, url, max_in_memory_body, &check);
    if (!body)
        return std::unexpected(WorkerError{
            std::string(body.error().kind == TransferError::Kind::Refused ? not_verified
                                                                          : not_fetched),
            body.error().display_text()});
    return *std::move(body);
}

// OlderRelease gets its own headline. Statement, retired-key and changed-release errors count as
// verification failures, and every other kind falls under the record headline.
WorkerError record_error(const signing::SigningError& error) {
    using Kind = signing::SigningError::Kind;
    switch (error.kind) {
    case Kind::OlderRelease:
        return {std::string(older_release), error.display_text()};
    case Kind::Statement:
    case Kind::RetiredKey:
    case Kind::ReleaseChanged:
        return {std::string(not_verified), error.display_text()};
    default:
        return {std::string(record_failed), error.display_text()};
    }
}

} // namespace

std::expected<CheckedRelease, WorkerError> check_signed_release(const StepContext& context,
                                                                const ReleaseTrust& trust) {
    context.send(WorkerEvent::Status{"Checking release signature"});
    // Builds texts such as "Release signature: longer than N bytes".
    const auto limit_text = [](std::string_view what, std::size_t limit) {
        return std::string(what) + ": longer than " + std::to_string(limit) + " bytes";
    };
    // The statement is fetched first; a failure of either file stops the check before anything is
    // verified.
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

    auto verified = signing::verify_release(*statement, *signature, trust.keys);
    if (!verified)
        return std::unexpected(
            WorkerError{std::string(not_verified), verified.error().display_text()});
    // The record keeps the statement's digest: the same number with other content is refused.
    auto measured = signing::measure(*statement);
    if (!measured)
        return std::unexpected(
            WorkerError{std::string(not_verified), measured.error().display_text()});
    // The candidate is the signed release number, the SHA-256 of the exact statement bytes and the
    // index of the signing key.
    const signing::ReleaseCandidate candidate{verified->statement.release, measured->sha256,
                                              verified->key_index};
    if (auto checked = signing::check_release(signing::release_record_path(context.install_dir),
                                              trust.keys, trust.floor, candidate);
        !checked)
        return std::unexpected(record_error(checked.error()));
    // key_index counts from zero but is shown from one: index 0 of 2 keys prints "key 1 of 2".
    context.console.output_line("Verified release " + std::to_string(candidate.release) + " (key " +
                                std::to_string(candidate.key_index + 1) + " of " +
                                std::to_string(trust.keys.keys.size()) + ")");
    return CheckedRelease{verified->statement, candidate};
}

std::expected<void, WorkerError> record_signed_release(const StepContext& context,
                                                       const ReleaseTrust& trust,
                                                       const signing::ReleaseCandidate& candidate) {
    // Uses the same record path, keys and floor as check_signed_release, so the same rules apply
    // when the record is written.
    if (auto accepted = signing::accept_release(signing::release_record_path(context.install_dir),
                                                trust.keys, trust.floor, candidate);
        !accepted)
        return std::unexpected(record_error(accepted.error()));
    return {};
}

} // namespace qel
