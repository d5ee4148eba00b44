#pragma once
// Which names can be published: only those the launcher accepts and that reach the same file
// through a static web server. qel-publish publishes only these, and qel-archive writes no other
// member into a pair. Each function returns why a name is refused, or "" when it is fine.

#include <string>
#include <string_view>

namespace qel::tool {

// A file or directory name of the game.
std::string refuse_name(std::string_view name);
// An archive member name: ASCII, "/" separates directories.
std::string refuse_member_name(std::string_view name);
// A path relative to the base game directory, "/" separated.
std::string refuse_path(std::string_view path);

} // namespace qel::tool
