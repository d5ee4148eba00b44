// qel-publish: the operator's tool for the patch server's documents.

#include "build_command.hpp"
#include "command.hpp"
#include "keygen_command.hpp"
#include "validate.hpp"
#include "verify_command.hpp"

#include <array>
#include <iostream>
#include <string_view>
#include <vector>

namespace {

using qel::publish::Command;

// Each subcommand lives in its own file and is listed here.
constexpr std::array commands{qel::publish::build_command, qel::publish::validate_command,
                              qel::publish::keygen_command, qel::publish::verify_command};

void print_help(std::ostream& out) {
    out << "qel-publish: tools for the operator of a patch server.\n\nUsage:\n";
    for (const Command& command : commands) {
        out << command.usage;
    }
    out << "  qel-publish --help\n      Shows this text.\n";
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) {
        print_help(std::cerr);
        return qel::publish::exit_usage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        print_help(std::cout);
        return qel::publish::exit_ok;
    }
    for (const Command& command : commands) {
        if (args[0] == command.name) {
            return command.run(std::span(args).subspan(1), std::cout, std::cerr);
        }
    }
    std::cerr << "qel-publish: unknown command '" << args[0] << "'\n\n";
    print_help(std::cerr);
    return qel::publish::exit_usage;
}
