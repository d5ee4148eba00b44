#pragma once
// qel-archive's subcommands in the tools' shared command-line convention: each entry checks
// its arguments and runs one operation of commands.hpp.

#include "common/command_line.hpp"

#include <span>
#include <string_view>

namespace qel::archive_tool {

inline constexpr std::string_view program_name = "qel-archive";

std::span<const tool::Command> command_table();

} // namespace qel::archive_tool
