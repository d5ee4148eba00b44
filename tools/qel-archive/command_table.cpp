/*
 * Builds qel-archive's subcommand table. Each command pairs its name and usage text with a runner.
 * The runner checks the argument count and form, turns the arguments into paths, strings or a
 * length, and calls the matching archive operation with the output and error streams. Wrong counts
 * and bad lengths become usage errors with exit code 2 through tool::usage_error. The table is a
 * static array, so the span that command_table returns stays valid for the whole program.
 */
#include "command_table.hpp"

#include "commands.hpp"
#include "platform/platform.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qel::archive_tool {
namespace {

namespace fs = std::filesystem;
using tool::Command;
using Args = std::span<const std::string_view>;

// Declared ahead because the constant commands below name their runners before the runners are
// defined.
int run_list(Args args, std::ostream& out, std::ostream& err);
int run_extract(Args args, std::ostream& out, std::ostream& err);
int run_extract_all(Args args, std::ostream& out, std::ostream& err);
int run_add(Args args, std::ostream& out, std::ostream& err);
int run_remove(Args args, std::ostream& out, std::ostream& err);
int run_compact(Args args, std::ostream& out, std::ostream& err);
int run_verify(Args args, std::ostream& out, std::ostream& err);
int run_pack(Args args, std::ostream& out, std::ostream& err);
int run_unpack(Args args, std::ostream& out, std::ostream& err);

constexpr Command list_command{
    "list",
    "  qel-archive list PAIR\n"
    "      One member a line: name, stored size, unpacked size, packed or stored.\n",
    run_list,
};
constexpr Command extract_command{
    "extract",
    "  qel-archive extract PAIR NAME [-o FILE]\n"
    "      Writes a member's content to FILE (default: standard output).\n",
    run_extract,
};
constexpr Command extract_all_command{
    "extract-all",
    "  qel-archive extract-all PAIR DIR\n"
    "      Writes every member below DIR, as the launcher would (names that would leave DIR\n"
    "      are skipped).\n",
    run_extract_all,
};
constexpr Command add_command{
    "add",
    "  qel-archive add PAIR NAME FILE\n"
    "      Adds or replaces a member with FILE's content and saves the pair. NAME must be a\n"
    "      name qel-publish build publishes.\n",
    run_add,
};
constexpr Command remove_command{
    "remove",
    "  qel-archive remove PAIR NAME\n"
    "      Removes a member and compacts the pair, so that its bytes are gone too.\n",
    run_remove,
};
constexpr Command compact_command{
    "compact",
    "  qel-archive compact PAIR\n"
    "      Rebuilds the pair without unreferenced bytes.\n",
    run_compact,
};
constexpr Command verify_command{
    "verify",
    "  qel-archive verify PAIR\n"
    "      Reads every member and counts unreferenced bytes.\n",
    run_verify,
};
constexpr Command pack_command{
    "pack",
    "  qel-archive pack IN OUT\n"
    "      Packs IN as one raw codec stream.\n",
    run_pack,
};
constexpr Command unpack_command{
    "unpack",
    "  qel-archive unpack IN LENGTH OUT\n"
    "      Unpacks the raw codec stream IN to LENGTH bytes.\n",
    run_unpack,
};

// This order is the order of the usage texts in the full help, and the order in which run_program
// looks names up.
constexpr std::array commands{list_command,   extract_command, extract_all_command,
                              add_command,    remove_command,  compact_command,
                              verify_command, pack_command,    unpack_command};

fs::path path_of(std::string_view argument) {
    return fs::path(std::string(argument));
}

// Every runner reports a wrong argument count the same way, with its own command's usage text.
int wrong_arguments(const Command& command, std::ostream& err) {
    return tool::usage_error(program_name, command, "wrong number of arguments", err);
}

int run_list(Args args, std::ostream& out, std::ostream& err) {
    if (args.size() != 1)
        return wrong_arguments(list_command, err);
    return list_members(path_of(args[0]), {out, err});
}

int run_extract(Args args, std::ostream& out, std::ostream& err) {
    // With two arguments no output file is given, and the null output path below means the content
    // goes to standard output.
    if (args.size() == 2) {
        platform::use_binary_standard_output();
        return extract_member(path_of(args[0]), std::string(args[1]), nullptr, {out, err});
    }
    // -o is accepted only as the third argument, after PAIR and NAME, and must be followed by
    // exactly one FILE.
    if (args.size() == 4 && args[2] == "-o") {
        // Kept in a local so that the pointer passed below stays valid for the whole call.
        const fs::path output = path_of(args[3]);
        return extract_member(path_of(args[0]), std::string(args[1]), &output, {out, err});
    }
    return wrong_arguments(extract_command, err);
}

int run_extract_all(Args args, std::ostream& out, std::ostream& err) {
    if (args.size() != 2)
        return wrong_arguments(extract_all_command, err);
    return extract_all(path_of(args[0]), path_of(args[1]), {out, err});
}

int run_add(Args args, std::ostream& out, std::ostream& err) {
    if (args.size() != 3)
        return wrong_arguments(add_command, err);
    return add_member(path_of(args[0]), std::string(args[1]), path_of(args[2]), {out, err});
}

int run_remove(Args args, std::ostream& out, std::ostream& err) {
    if (args.size() != 2)
        return wrong_arguments(remove_command, err);
    return remove_member(path_of(args[0]), std::string(args[1]), {out, err});
}

int run_compact(Args args, std::ostream& out, std::ostream& err) {
    if (args.size() != 1)
        return wrong_arguments(compact_command, err);
    return compact_pair(path_of(args[0]), {out, err});
}

int run_verify(Args args, std::ostream& out, std::ostream& err) {
    if (args.size() != 1)
        return wrong_arguments(verify_command, err);
    return verify_pair(path_of(args[0]), {out, err});
}

int run_pack(Args args, std::ostream& out, std::ostream& err) {
    if (args.size() != 2)
        return wrong_arguments(pack_command, err);
    return pack_file(path_of(args[0]), path_of(args[1]), {out, err});
}

// Accepts only decimal digits that fill the whole text and fit in 32 bits. For example, 12x stops
// early, -1 and the empty text are invalid, and 4294967296 is out of range; each gives no value.
std::optional<std::uint32_t> parse_length(std::string_view text) {
    std::uint32_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return length;
}

int run_unpack(Args args, std::ostream& out, std::ostream& err) {
    if (args.size() != 3)
        return wrong_arguments(unpack_command, err);
    const auto length = parse_length(args[1]);
    // The message names the accepted range, because an overlong number and a non-number are
    // refused alike.
    if (!length)
        return tool::usage_error(program_name, unpack_command,
                                 "LENGTH must be a number from 0 to 4294967295", err);
    return unpack_file(path_of(args[0]), *length, path_of(args[2]), {out, err});
}

} // namespace

// A view of the static array, so the caller may keep it as long as it needs.
std::span<const tool::Command> command_table() {
    return commands;
}

} // namespace qel::archive_tool
