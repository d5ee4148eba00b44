/*
 * Reads, judges and rewrites the installation's record of accepted releases. Text goes through
 * lines_of and parse_record, which check the format line and the trailing SHA-256 line before
 * reading the body into an AcceptedReleases; release_record_text builds the same text back, so
 * writing and reading agree on one exact spelling. judge_release compares a ReleaseCandidate with
 * that record and the launcher's floor, and with_accepted produces the record that follows
 * acceptance. check_release and accept_release both read the file first; only accept_release
 * writes, and only when with_accepted changed the record.
 */
#include "signing/release_record.hpp"

#include "files/utf8_path.hpp"
#include "signing/base64.hpp"
#include "signing/content_check.hpp"

#include <algorithm>
#include <charconv>
#include <qel/filesys/file.hpp>
#include <qel/filesys/operations.hpp>
#include <qel/filesys/whole_file.hpp>
#include <span>
#include <system_error>
#include <vector>

namespace qel::signing {
namespace {

// Both format lines include their line feed, so starts_with matches the whole first line and a
// longer first line is refused.
constexpr std::string_view first_format_line = "qel-accepted-release 1\n";
constexpr std::string_view format_line = "qel-accepted-release 2\n";

std::unexpected<SigningError> damaged(const std::filesystem::path& file, std::string_view why) {
    return signing_failure(SigningError::Kind::RecordDamaged,
                           "Release record " + quoted_utf8(file) + " is damaged (" +
                               std::string(why) +
                               "); deleting it accepts the server's release again");
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// parse_record compares the check line as whole text, so any change of case, spacing or digits in
// it reads as damage.
Result<std::string> check_line(std::string_view body) {
    auto digest = measure(bytes_of(body));
    if (!digest)
        return std::unexpected(digest.error());
    return "sha256 " + to_hex(digest->sha256) + "\n";
}

// Decimal from 1, in the one spelling we write: no leading zeros, no sign.
std::optional<std::uint64_t> parse_number(std::string_view digits) {
    std::uint64_t value = 0;
    const auto* end = digits.data() + digits.size();
    auto [stop, error] = std::from_chars(digits.data(), end, value);
    // from_chars alone would take "010" as 10; comparing with to_string(10) refuses it, and the
    // value 0 is refused as well.
    if (error != std::errc() || stop != end || value == 0 || std::to_string(value) != digits)
        return std::nullopt;
    return value;
}

std::optional<Sha256Digest> parse_digest(std::string_view hex) {
    Sha256Digest digest{};
    if (hex.size() != digest.size() * 2)
        return std::nullopt;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        std::uint8_t byte = 0;
        // Each pair of characters must be consumed entirely; from_chars in base 16 would also take
        // upper case, which the comparison below refuses.
        auto [stop, error] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, byte, 16);
        if (error != std::errc() || stop != hex.data() + 2 * i + 2)
            return std::nullopt;
        digest[i] = byte;
    }
    if (to_hex(digest) != hex) // lower case only
        return std::nullopt;
    return digest;
}

std::optional<PublicKey> parse_key(std::string_view text) {
    auto bytes = base64_decode(text);
    if (!bytes || bytes->size() != public_key_size)
        return std::nullopt;
    PublicKey key{};
    std::ranges::copy(*bytes, key.begin());
    return key;
}

// "key <base64> sha256 <hex> release <N>", N at most max_release_number.
std::optional<KeyRelease> parse_key_line(std::string_view line) {
    constexpr std::string_view key_label = "key ";
    constexpr std::string_view sha_label = " sha256 ";
    constexpr std::string_view release_label = " release ";
    if (!line.starts_with(key_label))
        return std::nullopt;
    line.remove_prefix(key_label.size());
    // Base64 has no spaces, so the first " sha256 " and " release " found can only be labels; the
    // hex must fill the whole gap between them and parse_number must take all that follows, so
    // trailing text is refused.
    const auto sha_at = line.find(sha_label);
    const auto release_at = line.find(release_label);
    if (sha_at == std::string_view::npos || release_at == std::string_view::npos ||
        release_at < sha_at)
        return std::nullopt;
    auto key = parse_key(line.substr(0, sha_at));
    auto digest = parse_digest(
        line.substr(sha_at + sha_label.size(), release_at - sha_at - sha_label.size()));
    auto release = parse_number(line.substr(release_at + release_label.size()));
    // All three parts are parsed before any is refused; a number above max_release_number is
    // refused here, unlike the first-format number.
    if (!key || !release || *release > max_release_number || !digest)
        return std::nullopt;
    return KeyRelease{*key, *release, *digest};
}

// The lines of `text` without their line feeds; none when it does not end with one.
std::optional<std::vector<std::string_view>> lines_of(std::string_view text) {
    if (!text.ends_with('\n'))
        return std::nullopt;
    std::vector<std::string_view> lines;
    // The text ends with a line feed, so find never returns npos here; "a\n\nb\n" gives "a", ""
    // and "b", keeping empty lines so they later fail as body lines.
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

Result<AcceptedReleases> parse_record(const std::filesystem::path& file, std::string_view text) {
    const bool first_format = text.starts_with(first_format_line);
    if (!first_format && !text.starts_with(format_line))
        return damaged(file, "not a release record");
    auto lines = lines_of(text);
    // Three lines at least: the format line, one body line and the check line.
    if (!lines || lines->size() < 3)
        return damaged(file, "not a release record");
    // check_at is where the last line starts: a 100-byte text whose check line has 71 characters
    // plus its line feed gives 100 - 71 - 1 = 28, and the first 28 bytes are the ones hashed.
    const auto check_at = text.size() - lines->back().size() - 1;
    auto check = check_line(text.substr(0, check_at));
    if (!check)
        return std::unexpected(check.error());
    if (text.substr(check_at) != *check)
        return damaged(file, "check sum differs");
    const auto body = std::span(*lines).subspan(1, lines->size() - 2);

    AcceptedReleases record;
    // A first-format record holds exactly one body line, "release N", which becomes any_key.
    if (first_format) {
        constexpr std::string_view release_label = "release ";
        // Its number was never bounded: it is read as it stands.
        std::optional<std::uint64_t> release;
        if (body.size() == 1 && body[0].starts_with(release_label))
            release = parse_number(body[0].substr(release_label.size()));
        if (!release)
            return damaged(file, "no release number");
        record.any_key = release;
        return record;
    }
    std::size_t at = 0;
    constexpr std::string_view any_key_label = "any-key ";
    // any-key may only stand first; a second one later is not a key line and is refused below.
    if (at < body.size() && body[at].starts_with(any_key_label)) {
        record.any_key = parse_number(body[at].substr(any_key_label.size()));
        if (!record.any_key)
            return damaged(file, "no release number");
        ++at;
    }
    for (; at < body.size(); ++at) {
        auto entry = parse_key_line(body[at]);
        if (!entry)
            return damaged(file, "not a key's release");
        // One entry per key, since entry_of finds only the first.
        if (std::ranges::any_of(record.keys,
                                [&](const KeyRelease& other) { return other.key == entry->key; }))
            return damaged(file, "a key twice");
        record.keys.push_back(*entry);
    }
    return record;
}

// The pointer points into record.keys and stays valid only while that vector is unchanged.
const KeyRelease* entry_of(const AcceptedReleases& record, const PublicKey& key) {
    auto found = std::ranges::find(record.keys, key, &KeyRelease::key);
    return found == record.keys.end() ? nullptr : &*found;
}

// Takes the Result from release_record_text so a failed SHA-256 setup passes through with nothing
// written.
Result<void> write_text(const std::filesystem::path& file, Result<std::string> text) {
    if (!text)
        return std::unexpected(text.error());
    if (auto written = filesys::write_file_atomically(file, bytes_of(*text)); !written)
        return signing_failure(SigningError::Kind::Io, "Cannot write release record " +
                                                           quoted_utf8(file) + ": " +
                                                           filesys::error_text(written.error()));
    return {};
}

// Counts from 1: index 0 of two keys reads "key 1 of 2".
std::string key_name(std::size_t index, const TrustedKeys& keys) {
    return "key " + std::to_string(index + 1) + " of " + std::to_string(keys.keys.size());
}

} // namespace

std::filesystem::path release_record_path(const std::filesystem::path& install_dir) {
    return install_dir / release_record_name;
}

std::optional<std::uint64_t> AcceptedReleases::highest() const {
    // Starts from any_key and raises it with each key's release: any_key 12 with keys at 5 and 9
    // gives 12, no any_key gives 9, and an empty record gives none.
    auto result = any_key;
    for (const auto& entry : keys)
        result = std::max(result.value_or(0), entry.release);
    return result;
}

Result<std::string> release_record_text(const AcceptedReleases& record) {
    // Lines go in the order parse_record expects: format line, any-key, each key, then the check
    // over all of them.
    auto body = std::string(format_line);
    if (record.any_key)
        body += "any-key " + std::to_string(*record.any_key) + "\n";
    for (const auto& entry : record.keys)
        body += "key " + public_key_text(entry.key) + " sha256 " + to_hex(entry.statement_sha256) +
                " release " + std::to_string(entry.release) + "\n";
    auto check = check_line(body);
    if (!check)
        return std::unexpected(check.error());
    return body + *check;
}

Result<std::string> release_record_text(std::uint64_t release) {
    const auto body = std::string(first_format_line) + "release " + std::to_string(release) + "\n";
    auto check = check_line(body);
    if (!check)
        return std::unexpected(check.error());
    return body + *check;
}

Result<AcceptedReleases> read_release_record_file(const std::filesystem::path& file) {
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    // A missing file is tested before the error, so it reads as a fresh installation and not as an
    // Io failure.
    if (status.type() == std::filesystem::file_type::not_found)
        return AcceptedReleases{};
    if (error)
        return signing_failure(SigningError::Kind::Io, "Cannot read release record " +
                                                           quoted_utf8(file) + ": " +
                                                           error.message());
    // One byte more than the limit is read, so a file that fills the whole buffer is known to be
    // too long: a 2000-byte file stops at 1025 bytes and is refused below.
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
    return parse_record(file, text);
}

Result<std::optional<std::uint64_t>> read_release_record(const std::filesystem::path& file) {
    auto record = read_release_record_file(file);
    if (!record)
        return std::unexpected(record.error());
    return record->highest();
}

Result<void> write_release_record(const std::filesystem::path& file,
                                  const AcceptedReleases& record) {
    return write_text(file, release_record_text(record));
}

Result<void> write_release_record(const std::filesystem::path& file, std::uint64_t release) {
    return write_text(file, release_record_text(release));
}

Result<void> judge_release(const AcceptedReleases& record, const TrustedKeys& keys,
                           std::uint64_t floor, const ReleaseCandidate& candidate) {
    const auto release = candidate.release;
    const auto number = std::to_string(release);
    if (release > max_release_number)
        return signing_failure(SigningError::Kind::Statement,
                               "Release statement: release " + number + " is above " +
                                   std::to_string(max_release_number) +
                                   ", the largest release number");
    const auto& key = keys.keys.at(candidate.key_index);
    // The old key of a change is done with once the new one has signed an accepted release.
    if (keys.keys.size() == 2 && candidate.key_index == 0)
        if (const auto* successor = entry_of(record, keys.keys[1]))
            return signing_failure(SigningError::Kind::RetiredKey,
                                   "Release " + number + " is signed by " + key_name(0, keys) +
                                       ", which this installation retired when it accepted "
                                       "release " +
                                       std::to_string(successor->release) + " signed by " +
                                       key_name(1, keys));
    const auto* own = entry_of(record, key);
    // The bar is the higher of any_key and this key's own entry; a release recorded for the other
    // key does not count here. With any_key 7 and an own entry at 10, release 9 is refused and 10
    // passes this step.
    const auto recorded = std::max(record.any_key.value_or(0), own ? own->release : 0);
    if (release < recorded)
        return signing_failure(SigningError::Kind::OlderRelease,
                               "Release " + number + " is older than release " +
                                   std::to_string(recorded) + " accepted before");
    if (release < floor)
        return signing_failure(SigningError::Kind::OlderRelease,
                               "Release " + number + " is older than release " +
                                   std::to_string(floor) + ", the oldest this launcher accepts");
    // An equal number passes only with the same statement digest, so accepting the same release
    // again succeeds; an any_key release has no digest and is not compared.
    if (own && release == own->release && candidate.statement_sha256 != own->statement_sha256)
        return signing_failure(SigningError::Kind::ReleaseChanged,
                               "Release " + number +
                                   " is not the release of that number accepted before (its "
                                   "statement differs)");
    return {};
}

AcceptedReleases with_accepted(const AcceptedReleases& record, const TrustedKeys& keys,
                               const ReleaseCandidate& candidate) {
    AcceptedReleases next{record.any_key, {}};
    // Walking the trusted keys in order sorts entries by key index and drops keys no longer
    // trusted; the candidate's entry is raised only for a higher number, an equal one keeping the
    // entry judge_release matched.
    for (std::size_t i = 0; i < keys.keys.size(); ++i) {
        const auto* entry = entry_of(record, keys.keys[i]);
        if (i == candidate.key_index && (!entry || candidate.release > entry->release))
            next.keys.push_back({keys.keys[i], candidate.release, candidate.statement_sha256});
        else if (entry)
            next.keys.push_back(*entry);
    }
    return next;
}

Result<void> check_release(const std::filesystem::path& file, const TrustedKeys& keys,
                           std::uint64_t floor, const ReleaseCandidate& candidate) {
    auto record = read_release_record_file(file);
    if (!record)
        return std::unexpected(record.error());
    return judge_release(*record, keys, floor, candidate);
}

Result<void> accept_release(const std::filesystem::path& file, const TrustedKeys& keys,
                            std::uint64_t floor, const ReleaseCandidate& candidate) {
    auto record = read_release_record_file(file);
    if (!record)
        return std::unexpected(record.error());
    if (auto judged = judge_release(*record, keys, floor, candidate); !judged)
        return judged;
    auto next = with_accepted(*record, keys, candidate);
    // Nothing is written when the record would stay equal, e.g. when the same release is accepted
    // again.
    if (next == *record)
        return {};
    return write_release_record(file, next);
}

} // namespace qel::signing
