#pragma once
// One subcommand of qel-publish: its name, help and entry point.

#include <iosfwd>
#include <span>
#include <string_view>

namespace qel::publish {

// Exit codes shared by every subcommand.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

struct Command {
    std::string_view name;
    std::string_view usage; // lines of "qel-publish <name> ..." with their explanation
    // Runs with the arguments after the subcommand's name; returns the exit code.
    int (*run)(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);
};

} // namespace qel::publish
