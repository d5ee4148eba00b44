#pragma once
// The server status document: whether the game server is up or in maintenance.

#include "documents/parse_error.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace qel {

enum class ServerStatus { Online, Maintenance };

// "Online" or "Maintenance".
std::string_view display_name(ServerStatus status);

std::expected<ServerStatus, ParseError> parse_server_status(std::span<const std::uint8_t> body);

} // namespace qel
