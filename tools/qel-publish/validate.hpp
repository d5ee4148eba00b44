#pragma once
// `qel-publish validate`: reads a server document with the launcher's own reader.

#include "command.hpp"
#include "documents/patch_list.hpp"
#include "documents/server_status.hpp"

#include <cstddef>
#include <string>

namespace qel::publish {

struct PatchListCounts {
    std::size_t directories = 0; // below the root
    std::size_t files = 0;       // loose files
    std::size_t archives = 0;
    std::size_t archive_members = 0;
    bool operator==(const PatchListCounts&) const = default;
};

PatchListCounts count_patch_list(const Directory& root);

// The line printed after "OK".
std::string status_summary(ServerStatus status);
std::string patch_list_summary(const PatchListCounts& counts);

int run_validate(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

inline constexpr Command validate_command{
    "validate",
    "  qel-publish validate status FILE\n"
    "  qel-publish validate patchlist FILE\n"
    "      Reads FILE as the server status document or as the patch list, exactly as the\n"
    "      launcher reads it. Prints OK and a one-line summary (the status, or the number of\n"
    "      directories below the root, loose files, archives and archive members) and exits\n"
    "      with 0; otherwise prints the launcher's error message on standard error and exits\n"
    "      with 1.\n",
    run_validate,
};

} // namespace qel::publish
