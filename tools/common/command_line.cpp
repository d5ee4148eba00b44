/*
 * Implements the operator tools' subcommand convention. print_help writes the introduction, every
 * command's usage, the help lines, the version line when there is a version, and the closing text.
 * run_program dispatches on the first argument: help and version go to out, usage errors go to err
 * with exit code 2. The two usage_error helpers report a command's problem either with its full
 * usage or in one line.
 */
#include "common/command_line.hpp"

#include <ostream>

namespace qel::tool {

bool is_help_option(std::string_view argument) {
    return argument == "--help" || argument == "-h";
}

void print_help(const Program& program, std::ostream& out) {
    out << program.introduction;
    for (const Command& command : program.commands)
        out << command.usage;
    out << "  " << program.name << " --help\n  " << program.name << " COMMAND --help\n"
        << "      Shows this text, or only COMMAND's.\n";
    if (!program.version.empty())
        out << "  " << program.name << " --version\n      Shows the version.\n";
    out << program.closing;
}

int run_program(const Program& program, std::span<const std::string_view> args, std::ostream& out,
                std::ostream& err) {
    // With no arguments, the full help goes to err and the run counts as a usage error.
    if (args.empty()) {
        print_help(program, err);
        return exit_usage;
    }
    if (is_help_option(args[0]) || args[0] == "help") {
        print_help(program, out);
        return exit_ok;
    }
    // Without a version string, --version is not special; it falls through to the command lookup,
    // which refuses it unless a command has that name.
    if (args[0] == "--version" && !program.version.empty()) {
        out << program.name << ' ' << program.version << '\n';
        return exit_ok;
    }
    for (const Command& command : program.commands) {
        if (args[0] != command.name)
            continue;
        // Only the argument right after the command name asks for that command's help; a later
        // --help is passed on to the command.
        if (args.size() > 1 && is_help_option(args[1])) {
            out << command.usage;
            return exit_ok;
        }
        return command.run(args.subspan(1), out, err);
    }
    // An unknown command is named, then a blank line and the full help follow.
    err << program.name << ": unknown command '" << args[0] << "'\n\n";
    print_help(program, err);
    return exit_usage;
}

int usage_error(std::string_view program_name, const Command& command, std::string_view problem,
                std::ostream& err) {
    err << program_name << ' ' << command.name << ": " << problem << '\n' << command.usage;
    return exit_usage;
}

int usage_error_line(std::string_view program_name, const Command& command,
                     std::string_view problem, std::ostream& err) {
    err << program_name << ' ' << command.name << ": " << problem << "\nTry '" << program_name
        << ' ' << command.name << " --help'\n";
    return exit_usage;
}

} // namespace qel::tool
