#pragma once
// Making an installation match one platform directory of the patch list: every listed file,
// loose or an archive member, is hashed and compared, and what differs is fetched and written.

#include "patch_worker.hpp"
#include "patcher/documents.hpp"
#include "url.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <qel/archive/archive_store.hpp>
#include <string>
#include <string_view>

namespace qel {

// The number of files a directory describes: loose files and archive members, over its tree.
std::uint64_t count_files(const Directory& directory);

// Walks `directory` (mapped to `local_path` and `url`, which ends in "/"), starting from
// `checked` files, and returns the new count. The error is the failure's display text.
std::expected<std::uint64_t, std::string>
check_directory(PatchWorker& worker, const Directory& directory,
                const std::filesystem::path& local_path, const Url& url, std::string_view platform,
                std::uint64_t checked, std::uint64_t total);

std::expected<std::uint64_t, std::string> check_archive(PatchWorker& worker, const Archive& archive,
                                                        const archive::ArchivePaths& paths,
                                                        const Url& archive_url,
                                                        std::string_view platform,
                                                        std::uint64_t checked, std::uint64_t total);

// The pair of an archive named `name` in `directory`: its extension replaced by hed and dat.
archive::ArchivePaths archive_paths_for(const std::filesystem::path& directory,
                                        std::string_view name);

} // namespace qel
