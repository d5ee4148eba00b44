#pragma once
// qel-publish's subcommands follow the tools' shared command-line convention.

#include "common/command_line.hpp"

namespace qel::publish {

using tool::Command;
using tool::exit_failed;
using tool::exit_ok;
using tool::exit_usage;

inline constexpr std::string_view program_name = "qel-publish";

} // namespace qel::publish
