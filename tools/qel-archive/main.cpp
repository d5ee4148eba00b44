// qel-archive: inspect and edit the game's header/data archive pairs.

#include "command_table.hpp"
#include "qel/version_text.hpp"

#include <iostream>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    using namespace qel::archive_tool;
    // The program's name, the help text around the command list, the command table and the version
    // text together describe the tool to run_program.
    const qel::tool::Program program{
        program_name,
        "qel-archive: inspects and edits the game's archive pairs (X.hed with X.dat). PAIR is\n"
        "the path of either file of the pair or of the pair without extension.\n\nUsage:\n",
        command_table(),
        "\nErrors go to standard error with their kind; the exit status is then 1, or 2 for a\n"
        "usage error.\n",
        qel::build::version_text,
    };
    // argv[0] is skipped, so args holds only the words after the program name.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return qel::tool::run_program(program, args, std::cout, std::cerr);
}
