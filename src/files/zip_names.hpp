#pragma once
// The entry names of a ZIP archive's central directory, read here rather than through libzip,
// whose names end at the first NUL byte and whose "guess" takes unflagged UTF-8 as UTF-8.

#include <expected>
#include <qel/filesys/file.hpp>
#include <string>
#include <vector>

namespace qel {

// UTF-8 names in central directory order: as stored when general purpose bit 11 is set,
// otherwise decoded from IBM code page 437. A NUL byte stays in the name.
std::expected<std::vector<std::string>, std::string>
read_zip_entry_names(const filesys::File& file);

std::string cp437_to_utf8(std::string_view bytes);

} // namespace qel
