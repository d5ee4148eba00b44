#pragma once
// Names of our own temporary files. Every one is ".qel-", 16 random lower-case hexadecimal
// digits and a suffix: fixed in length whatever the file it stands in for, so a target whose
// own name is near the system's limit still gets one, and recognisable as ours. Files named
// ".qel-<16 hex>.tmp" are temporaries that nothing needs once the process that made them ends.

#include "qel/filesys/file.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace qel::filesys {

inline constexpr std::string_view temporary_suffix = ".tmp";

// ".qel-" + 16 random hexadecimal digits + `suffix`.
std::string unique_name(std::string_view suffix = temporary_suffix);

// True for a name unique_name(suffix) could have made.
bool is_unique_name(std::string_view name, std::string_view suffix = temporary_suffix);

// True for a name that begins as unique_name() makes them begin, ".qel-" and 16 hexadecimal
// digits, in any letter case (a system that ignores case opens our file by it) and with any
// suffix: one of our temporaries, markers or set-aside files.
bool has_unique_name_prefix(std::string_view name);

struct UniqueFile {
    std::filesystem::path path;
    File file;
};

// A new empty file "<directory>/.qel-<16 hex><suffix>", created exclusively (a name that is
// taken is drawn again) and open for writing.
std::expected<UniqueFile, std::error_code>
create_unique_file(const std::filesystem::path& directory,
                   std::string_view suffix = temporary_suffix);

// Removes what an interrupted process of ours left in `directory` (not below it): the files
// named ".qel-<16 hex>.tmp", and nothing else. While a compaction marker (".qel-<16 hex>.compact",
// qel/archive/pair_replacement.hpp) is there, its pair's temporaries may still be needed to finish
// it, and the directory is left alone. Only for a caller that has the directory to itself (the
// launcher holds the installation's lock): another process's temporary would go too. Best effort.
void remove_leftover_temporaries(const std::filesystem::path& directory);

} // namespace qel::filesys
