/*
 * Reads the server status document, which is either a bare name such as "Online" or a one-member
 * object such as {"Maintenance": null} whose value must be null. read_tagged reports which name
 * matched, finish rejects anything after it, and the matched index picks the status.
 */
#include "documents/server_status.hpp"

#include "documents/tagged_values.hpp"

#include <array>

namespace qel {
namespace {

using json::read_tagged;
using json::Reader;
namespace text = json::text;

// Index 0 must stay "Online", because the result maps index 0 to Online and any other index to
// Maintenance.
constexpr std::array<std::string_view, 2> status_names = {"Online", "Maintenance"};
constexpr std::string_view status_names_allowed = "`Online` or `Maintenance`";

bool read_null(Reader& reader) {
    const int c = reader.skip_whitespace();
    if (c == 'n') {
        // The 'n' is eaten here because read_keyword_rest expects the keyword's first letter
        // already consumed.
        reader.eat();
        return reader.read_keyword_rest("ull");
    }
    return c < 0 ? reader.fail_at_next(text::eof_value) : reader.fail_invalid_type("unit");
}

} // namespace

std::string_view display_name(ServerStatus status) {
    return status == ServerStatus::Online ? "Online" : "Maintenance";
}

std::expected<ServerStatus, ParseError> parse_server_status(std::span<const std::uint8_t> body) {
    Reader reader(body);
    std::size_t index = 0;
    const auto read_value = [&](std::size_t found) {
        index = found;
        return read_null(reader);
    };
    const auto bare_name = [&](std::size_t found) {
        index = found;
        return true;
    };
    if (!read_tagged(reader, status_names, status_names_allowed, read_value, bare_name) ||
        !reader.finish()) {
        return std::unexpected(ParseError{reader.error_text()});
    }
    return index == 0 ? ServerStatus::Online : ServerStatus::Maintenance;
}

} // namespace qel
