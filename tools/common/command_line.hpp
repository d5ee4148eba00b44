#pragma once
// The command-line convention of the operator tools: a table of subcommands, each with its
// usage text; `TOOL --help` shows them all and `TOOL COMMAND --help` one; a usage error exits
// with 2, a failure with 1.

#include <iosfwd>
#include <span>
#include <string_view>

namespace qel::tool {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

struct Command {
    std::string_view name;
    std::string_view usage; // lines of "<tool> <name> ..." with their explanation
    // Runs with the arguments after the subcommand's name; returns the exit code.
    int (*run)(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);
};

struct Program {
    std::string_view name;         // as the user types it, e.g. "qel-archive"
    std::string_view introduction; // printed before the commands' usage texts
    std::span<const Command> commands;
    std::string_view closing = {}; // printed after them
    std::string_view version = {}; // printed after the name for --version
};

bool is_help_option(std::string_view argument);

void print_help(const Program& program, std::ostream& out);

// Picks the command named by the first argument and runs it with the rest; answers --help and
// --version.
int run_program(const Program& program, std::span<const std::string_view> args, std::ostream& out,
                std::ostream& err);

// Reports a command's usage error on `err` with that command's usage text; returns exit_usage.
int usage_error(std::string_view program_name, const Command& command, std::string_view problem,
                std::ostream& err);

// Reports a command's usage error on `err` in one line, and where the usage is explained:
// "qel-publish build: unknown option '--bogus'" and "Try 'qel-publish build --help'".
// Returns exit_usage.
int usage_error_line(std::string_view program_name, const Command& command,
                     std::string_view problem, std::ostream& err);

} // namespace qel::tool
