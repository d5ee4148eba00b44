#pragma once
// Paths from names given as UTF-8 text by the patch server or an archive.

#include <filesystem>
#include <string>
#include <string_view>

namespace qel {

std::filesystem::path path_from_utf8(std::string_view name);

// The path as UTF-8 text, for lines written to the console. Never throws: what has no UTF-8 form
// (an unpaired surrogate in a Windows name) is shown as U+FFFD.
std::string utf8_of(const std::filesystem::path& path);

// The path as UTF-8 in double quotes, with quotes, backslashes and line breaks and tabs escaped,
// for messages.
std::string quoted_utf8(const std::filesystem::path& path);

// `base` joined with each component of `relative`; "/" and "\" both separate components, and
// the components are otherwise used unchanged. For names from outside, use enclosed_path
// (files/name_rule.hpp), which checks them first.
std::filesystem::path join_relative_utf8(const std::filesystem::path& base,
                                         std::string_view relative);

} // namespace qel
