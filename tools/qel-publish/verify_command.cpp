#include "verify_command.hpp"

#include "common/options.hpp"
#include "release_signing.hpp"

#include <array>
#include <filesystem>
#include <ostream>
#include <string>

namespace qel::publish {
namespace {

// The directory that holds meta/ and base/: TREE itself or TREE/qelpatch/vasta10.
std::filesystem::path server_dir_of(const std::filesystem::path& tree) {
    const auto below = tree / "qelpatch" / "vasta10";
    std::error_code error;
    return std::filesystem::is_directory(below, error) ? below : tree;
}

} // namespace

int run_verify(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
    if (args.size() == 1 && tool::is_help_option(args[0])) {
        out << verify_command.usage;
        return exit_ok;
    }
    constexpr std::array<tool::OptionSpec, 1> specs{{{"--public-key", true}}};
    auto parsed = tool::parse_arguments(args, specs);
    if (!parsed)
        return tool::usage_error_line(program_name, verify_command, parsed.error(), err);
    if (parsed->options.size() != 1 || parsed->operands.size() != 1)
        return tool::usage_error_line(program_name, verify_command,
                                      "--public-key KEYS and TREE are required", err);
    auto trusted = signing::parse_trusted_keys(parsed->options[0].value);
    if (!trusted)
        return tool::usage_error_line(program_name, verify_command, trusted.error().display_text(),
                                      err);
    const auto server_dir = server_dir_of(std::filesystem::path(parsed->operands[0]));
    auto verified = verify_release_tree(server_dir, *trusted);
    if (!verified) {
        err << "qel-publish verify: " << verified.error() << "\n";
        return exit_failed;
    }
    out << "OK\nrelease " << verified->statement.release << " signed by key "
        << verified->key_index + 1 << " of " << trusted->keys.size() << "\n";
    return exit_ok;
}

} // namespace qel::publish
