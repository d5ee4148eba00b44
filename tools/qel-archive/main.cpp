// qel-archive: inspect and edit the game's header/data archive pairs.

#include "commands.hpp"
#include "platform/platform.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* usage = R"(Usage: qel-archive COMMAND ARGUMENTS

Inspect and edit the game's archive pairs (X.hed with X.dat). PAIR is the path of
either file of the pair or of the pair without extension.

Commands:
  list PAIR                    one member a line: name, stored size, unpacked size,
                               packed or stored
  extract PAIR NAME [-o FILE]  write a member's content to FILE (default: standard output)
  extract-all PAIR DIR         write every member below DIR (names that are not plain
                               relative paths are skipped)
  add PAIR NAME FILE           add or replace a member with FILE's content and save
  compact PAIR                 rebuild the pair without unreferenced bytes
  verify PAIR                  read every member and count unreferenced bytes
  pack IN OUT                  pack IN as one raw codec stream
  unpack IN LENGTH OUT         unpack the raw codec stream IN to LENGTH bytes
  --help                       show this text

Errors go to standard error with their kind; the exit status is then 1.
)";

int usage_error(const std::string& problem) {
    std::cerr << "qel-archive: " << problem << "\n\n" << usage;
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    using namespace qel::archive_tool;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const Streams io{std::cout, std::cerr};
    if (args.empty())
        return usage_error("no command given");
    const std::string& command = args[0];
    const auto count = args.size() - 1;
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << usage;
        return 0;
    }
    if (command == "list" && count == 1)
        return list_members(args[1], io);
    if (command == "extract" && count == 2) {
        qel::platform::use_binary_standard_output();
        return extract_member(args[1], args[2], nullptr, io);
    }
    if (command == "extract" && count == 4 && args[3] == "-o") {
        const std::filesystem::path output = args[4];
        return extract_member(args[1], args[2], &output, io);
    }
    if (command == "extract-all" && count == 2)
        return extract_all(args[1], args[2], io);
    if (command == "add" && count == 3)
        return add_member(args[1], args[2], args[3], io);
    if (command == "compact" && count == 1)
        return compact_pair(args[1], io);
    if (command == "verify" && count == 1)
        return verify_pair(args[1], io);
    if (command == "pack" && count == 2)
        return pack_file(args[1], args[2], io);
    if (command == "unpack" && count == 3)
        return unpack_file(args[1], args[2], args[3], io);
    return usage_error("unknown command or wrong arguments: " + command);
}
