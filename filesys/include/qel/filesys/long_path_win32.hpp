#pragma once
// The spelling of a path that Windows' wide file calls accept at any length. Pure text work,
// built on every system so that its rules are tested everywhere; only the Win32 half of the
// file-system layer hands its results to the system.

#include <cstddef>
#include <string>
#include <string_view>

namespace qel::filesys {

// From this length on a path gets the long form. Windows refuses a path of MAX_PATH (260)
// characters or more, and a directory already from 248 (room for an 8.3 name is kept), so the
// long form starts there.
inline constexpr std::size_t long_path_threshold = 248;

// `path` (a Windows path in UTF-16) as a wide file call should get it: an absolute path of
// long_path_threshold characters or more ("C:\..." or "\\server\share\...") becomes
// "\\?\C:\..." or "\\?\UNC\server\share\...", with every "/" made "\", empty and "." parts
// dropped and ".." taking the part before it away (never the root), since that prefix turns
// the system's own clean-up off. Anything else, a path already in that form among it, is
// returned as it is.
std::wstring long_path_form(std::wstring_view path);

} // namespace qel::filesys
