#include "validate.hpp"

#include <expected>
#include <filesystem>
#include <ostream>
#include <qel/filesys/operations.hpp>
#include <qel/filesys/whole_file.hpp>
#include <system_error>
#include <vector>

namespace qel::publish {

namespace {

void count_directory(const Directory& directory, PatchListCounts& counts) {
    for (const auto& entry : directory.children) {
        if (std::holds_alternative<File>(entry.kind)) {
            ++counts.files;
        } else if (const auto* child = std::get_if<Directory>(&entry.kind)) {
            ++counts.directories;
            count_directory(*child, counts);
        } else {
            ++counts.archives;
            counts.archive_members += std::get<Archive>(entry.kind).files.size();
        }
    }
}

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::expected<std::vector<std::uint8_t>, std::string> read_file(std::string_view path) {
    auto bytes = filesys::read_whole_file(std::filesystem::path(path));
    if (!bytes)
        return std::unexpected("Cannot open " + std::string(path) + ": " +
                               filesys::error_text(bytes.error()));
    return *std::move(bytes);
}

} // namespace

PatchListCounts count_patch_list(const Directory& root) {
    PatchListCounts counts;
    count_directory(root, counts);
    return counts;
}

std::string status_summary(ServerStatus status) {
    return "server status " + std::string(display_name(status));
}

std::string patch_list_summary(const PatchListCounts& counts) {
    return "patch list with " + counted(counts.directories, "directory", "directories") + ", " +
           counted(counts.files, "file", "files") + ", " +
           counted(counts.archives, "archive", "archives") + ", " +
           counted(counts.archive_members, "archive member", "archive members");
}

int run_validate(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
    if (args.size() != 2 || (args[0] != "status" && args[0] != "patchlist"))
        return tool::usage_error(program_name, validate_command,
                                 "expects status FILE or patchlist FILE", err);
    const auto bytes = read_file(args[1]);
    if (!bytes) {
        err << bytes.error() << '\n';
        return exit_failed;
    }
    std::string summary;
    if (args[0] == "status") {
        const auto status = parse_server_status(*bytes);
        if (!status) {
            err << status.error().display_text() << '\n';
            return exit_failed;
        }
        summary = status_summary(*status);
    } else {
        const auto root = parse_patch_list(*bytes);
        if (!root) {
            err << root.error().display_text() << '\n';
            return exit_failed;
        }
        summary = patch_list_summary(count_patch_list(*root));
    }
    out << "OK\n" << summary << '\n';
    return exit_ok;
}

} // namespace qel::publish
