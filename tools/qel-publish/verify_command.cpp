#include "verify_command.hpp"

#include "release_signing.hpp"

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
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << verify_command.usage;
        return exit_ok;
    }
    if (args.size() != 3 || args[0] != "--public-key") {
        err << "qel-publish verify: --public-key KEYS and TREE are required\n"
            << verify_command.usage;
        return exit_usage;
    }
    auto trusted = signing::parse_trusted_keys(args[1]);
    if (!trusted) {
        err << "qel-publish verify: " << trusted.error().display_text() << "\n"
            << verify_command.usage;
        return exit_usage;
    }
    const auto server_dir = server_dir_of(std::filesystem::path(std::string(args[2])));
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
