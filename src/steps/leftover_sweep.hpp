#pragma once
// Our own temporary files that an interrupted run left behind (".qel-<16 hex>.tmp", see
// qel/filesys/unique_name.hpp) go when the directory they were made in is next written: each
// step calls before_writing_in for the directory it is about to write. Every directory is swept
// once per worker, under the installation's lock, so no other launcher's temporary is taken.

#include <filesystem>
#include <set>

namespace qel {

class LeftoverSweep {
public:
    void before_writing_in(const std::filesystem::path& directory);

private:
    std::set<std::filesystem::path> swept_;
};

} // namespace qel
