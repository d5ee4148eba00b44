#pragma once
// Whole-file reading for the few small files read at once.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

namespace qel {

std::expected<std::vector<std::uint8_t>, std::error_code>
read_whole_file(const std::filesystem::path& file);

} // namespace qel
