/*
 * Writes and reads the release statement in its one exact spelling. serialize joins the format
 * line, the release number and two file lines built by file_line and to_hex.
 * parse_release_statement checks the size, the final line feed and the line count, then gives each
 * line to a strict parser: parse_decimal for the release number, and parse_file_line, which uses
 * parse_hex_digest and parse_decimal, for the two file lines. Any text that differs from the
 * expected form yields a Statement error naming the first line that is wrong.
 */
#include "signing/release_statement.hpp"

#include <charconv>
#include <optional>
#include <vector>

namespace qel::signing {
namespace {

// Must be the whole first line, byte for byte; a trailing space or another number is refused.
constexpr std::string_view format_line = "qel-release-statement 1";

// Every refusal of the statement goes through here, so all of them share Kind::Statement and the
// same prefix.
std::unexpected<SigningError> bad_statement(std::string text) {
    return signing_failure(SigningError::Kind::Statement, "Release statement: " + text);
}

// No line feed is added here; serialize adds one after each line. Example: size 1234 gives "sha256
// <64 hex> size 1234 meta/patchlist.json".
std::string file_line(const SignedFile& file, std::string_view path) {
    return "sha256 " + to_hex(file.sha256) + " size " + std::to_string(file.size) + " " +
           std::string(path);
}

// "sha256 <hex> size <n> <path>" with exactly this path.
std::optional<SignedFile> parse_file_line(std::string_view line, std::string_view path) {
    constexpr std::string_view digest_label = "sha256 ";
    constexpr std::string_view size_label = " size ";
    if (!line.starts_with(digest_label))
        return std::nullopt;
    line.remove_prefix(digest_label.size());
    // A line shorter than 64 characters here gives a shorter substring, which parse_hex_digest
    // refuses by its length check.
    auto digest = parse_hex_digest(line.substr(0, 64));
    if (!digest)
        return std::nullopt;
    line.remove_prefix(std::min<std::size_t>(64, line.size()));
    if (!line.starts_with(size_label))
        return std::nullopt;
    line.remove_prefix(size_label.size());
    // The size ends at the first space, and everything after it must equal the expected path
    // exactly, so extra text or a trailing space fails.
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.substr(space + 1) != path)
        return std::nullopt;
    // Refuses a sign, leading zeros such as "0123", and values beyond 64 bits.
    auto size = parse_decimal(line.substr(0, space));
    if (!size)
        return std::nullopt;
    return SignedFile{*digest, *size};
}

} // namespace

// "0" alone is accepted, but "007" is refused here before from_chars runs.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    // For an unsigned target from_chars takes no sign. Overflow sets result_out_of_range, and stop
    // != end catches trailing text such as "12a".
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

namespace {

// Only lower-case letters count, so "3F" is refused and each digest has one spelling.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

// Exactly two characters per byte. Example: the pair "3f" gives 3*16+15 = 63.
std::optional<Sha256Digest> parse_hex_digest(std::string_view text) {
    Sha256Digest digest;
    if (text.size() != digest.size() * 2)
        return std::nullopt;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        digest[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return digest;
}

// The high nibble is written first, in lower case only, so parse_hex_digest reads the output back
// unchanged.
std::string to_hex(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (auto byte : digest) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0f]);
    }
    return hex;
}

// The line order must match what parse_release_statement expects: format, release, patch list,
// base game.
std::string serialize(const ReleaseStatement& statement) {
    return std::string(format_line) + "\n" + "release " + std::to_string(statement.release) + "\n" +
           file_line(statement.patch_list, patch_list_path) + "\n" +
           file_line(statement.base_game, base_game_path) + "\n";
}

Result<ReleaseStatement> parse_release_statement(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > max_statement_size)
        return bad_statement("longer than " + std::to_string(max_statement_size) + " bytes");
    // The lines below are views into the caller's bytes. Only parsed values are stored in the
    // result, so nothing returned refers to that buffer.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.empty())
        return bad_statement("empty");
    // Because the text ends with a line feed, find below always succeeds, so end is never npos and
    // no empty last piece is produced.
    if (!text.ends_with('\n'))
        return bad_statement("does not end with a line feed");

    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Example: "a\nb\nc\nd\n" gives 4 lines, and an extra blank line at the end gives 5, which is
    // refused.
    if (lines.size() != 4)
        return bad_statement("has " + std::to_string(lines.size()) + " lines, expected 4");

    if (lines[0] != format_line)
        return bad_statement("line 1 is not \"" + std::string(format_line) + "\"");
    ReleaseStatement statement;
    constexpr std::string_view release_label = "release ";
    std::optional<std::uint64_t> release;
    if (lines[1].starts_with(release_label))
        release = parse_decimal(lines[1].substr(release_label.size()));
    // Catches a missing label, a bad number and release 0.
    if (!release || *release == 0)
        return bad_statement("line 2 is not \"release\" and a number from 1");
    statement.release = *release;
    auto patch_list = parse_file_line(lines[2], patch_list_path);
    if (!patch_list)
        return bad_statement("line 3 is not the SHA-256 and size of " +
                             std::string(patch_list_path));
    statement.patch_list = *patch_list;
    auto base_game = parse_file_line(lines[3], base_game_path);
    if (!base_game)
        return bad_statement("line 4 is not the SHA-256 and size of " +
                             std::string(base_game_path));
    statement.base_game = *base_game;
    return statement;
}

} // namespace qel::signing
