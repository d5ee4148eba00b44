#pragma once
// File names as the system compares them, for names of our own derived from another file's
// name: two spellings that open the same file must give the same derived name.

#include <filesystem>

namespace qel::filesys {

// `name` in lower case as the system maps letters on Windows, whose file systems ignore letter
// case; unchanged elsewhere.
std::filesystem::path::string_type case_folded(const std::filesystem::path& name);

} // namespace qel::filesys
