#include "signing/release_record.hpp"

#include "files/utf8_path.hpp"
#include "signing/content_check.hpp"

#include <charconv>
#include <qel/filesys/file.hpp>
#include <qel/filesys/operations.hpp>
#include <qel/filesys/whole_file.hpp>
#include <span>
#include <system_error>
#include <vector>

namespace qel::signing {
namespace {

constexpr std::string_view format_line = "qel-accepted-release 1\n";

std::unexpected<SigningError> damaged(const std::filesystem::path& file, std::string_view why) {
    return signing_failure(SigningError::Kind::RecordDamaged,
                           "Release record " + quoted_utf8(file) + " is damaged (" +
                               std::string(why) +
                               "); deleting it accepts the server's release again");
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Result<std::string> check_line(std::string_view body) {
    auto digest = measure(bytes_of(body));
    if (!digest)
        return std::unexpected(digest.error());
    return "sha256 " + to_hex(digest->sha256) + "\n";
}

} // namespace

std::filesystem::path release_record_path(const std::filesystem::path& install_dir) {
    return install_dir / release_record_name;
}

Result<std::string> release_record_text(std::uint64_t release) {
    const auto body = std::string(format_line) + "release " + std::to_string(release) + "\n";
    auto check = check_line(body);
    if (!check)
        return std::unexpected(check.error());
    return body + *check;
}

Result<std::optional<std::uint64_t>> read_release_record(const std::filesystem::path& file) {
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return std::nullopt;
    if (error)
        return signing_failure(SigningError::Kind::Io, "Cannot read release record " +
                                                           quoted_utf8(file) + ": " +
                                                           error.message());
    std::vector<std::uint8_t> buffer(max_release_record_size + 1);
    std::size_t filled = 0;
    auto input = filesys::File::open(file, filesys::OpenMode::Read);
    while (input && filled < buffer.size()) {
        auto n = input->read_at(filled, std::span(buffer).subspan(filled));
        if (!n || *n == 0) {
            if (!n)
                input = std::unexpected(n.error());
            break;
        }
        filled += *n;
    }
    if (!input)
        return signing_failure(SigningError::Kind::Io, "Cannot read release record " +
                                                           quoted_utf8(file) + ": " +
                                                           filesys::error_text(input.error()));
    const std::string_view text(reinterpret_cast<const char*>(buffer.data()), filled);
    if (text.size() > max_release_record_size)
        return damaged(file, "too long");

    constexpr std::string_view release_label = "release ";
    const auto release_end = text.find('\n', format_line.size());
    if (!text.starts_with(format_line) || release_end == std::string_view::npos)
        return damaged(file, "not a release record");
    const auto body = text.substr(0, release_end + 1);
    auto check = check_line(body);
    if (!check)
        return std::unexpected(check.error());
    if (text.substr(body.size()) != *check)
        return damaged(file, "check sum differs");
    const auto number = text.substr(format_line.size(), release_end - format_line.size());
    std::uint64_t release = 0;
    if (!number.starts_with(release_label))
        return damaged(file, "no release number");
    const auto digits = number.substr(release_label.size());
    const auto* end = digits.data() + digits.size();
    auto [stop, parse_error] = std::from_chars(digits.data(), end, release);
    // Only the one spelling we write: no leading zeros, no sign.
    if (parse_error != std::errc() || stop != end || release == 0 ||
        std::to_string(release) != digits)
        return damaged(file, "no release number");
    return release;
}

Result<void> write_release_record(const std::filesystem::path& file, std::uint64_t release) {
    const auto text = release_record_text(release);
    if (!text)
        return std::unexpected(text.error());
    if (auto written = filesys::write_file_atomically(file, bytes_of(*text)); !written)
        return signing_failure(SigningError::Kind::Io, "Cannot write release record " +
                                                           quoted_utf8(file) + ": " +
                                                           filesys::error_text(written.error()));
    return {};
}

namespace {

// The accepted release, or an error when `release` must be refused.
Result<std::optional<std::uint64_t>> checked(const std::filesystem::path& file,
                                             std::uint64_t release) {
    auto accepted = read_release_record(file);
    if (!accepted)
        return std::unexpected(accepted.error());
    if (*accepted && release < **accepted)
        return signing_failure(SigningError::Kind::OlderRelease,
                               "Release " + std::to_string(release) + " is older than release " +
                                   std::to_string(**accepted) + " accepted before");
    return accepted;
}

} // namespace

Result<void> check_release(const std::filesystem::path& file, std::uint64_t release) {
    auto accepted = checked(file, release);
    if (!accepted)
        return std::unexpected(accepted.error());
    return {};
}

Result<void> accept_release(const std::filesystem::path& file, std::uint64_t release) {
    auto accepted = checked(file, release);
    if (!accepted)
        return std::unexpected(accepted.error());
    if (*accepted && release == **accepted)
        return {};
    return write_release_record(file, release);
}

} // namespace qel::signing
