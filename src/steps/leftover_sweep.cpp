#include "steps/leftover_sweep.hpp"

#include <qel/filesys/unique_name.hpp>

namespace qel {

void LeftoverSweep::before_writing_in(const std::filesystem::path& directory) {
    // "dir/sub/.." normalizes to "dir/": without its trailing separator it is "dir" again, which
    // must not be swept twice (a temporary made since, such as the game's executable waiting
    // for its name, would go).
    auto normal = directory.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    if (!swept_.insert(normal).second)
        return;
    filesys::remove_leftover_temporaries(directory);
}

} // namespace qel
