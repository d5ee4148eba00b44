// qel-publish: the operator's tool for the patch server's documents.

#include "build_command.hpp"
#include "command.hpp"
#include "keygen_command.hpp"
#include "qel/version_text.hpp"
#include "status_command.hpp"
#include "validate.hpp"
#include "verify_command.hpp"

#include <array>
#include <iostream>
#include <string_view>
#include <vector>

namespace {

// Each subcommand lives in its own file and is listed here.
constexpr std::array commands{qel::publish::build_command, qel::publish::status_command,
                              qel::publish::validate_command, qel::publish::keygen_command,
                              qel::publish::verify_command};

constexpr qel::tool::Program program{
    qel::publish::program_name,
    "qel-publish: tools for the operator of a patch server.\n\nUsage:\n",
    commands,
    {},
    qel::build::version_text,
};

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return qel::tool::run_program(program, args, std::cout, std::cerr);
}
