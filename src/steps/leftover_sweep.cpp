#include "steps/leftover_sweep.hpp"

#include <qel/filesys/unique_name.hpp>

namespace qel {

void LeftoverSweep::before_writing_in(const std::filesystem::path& directory) {
    if (!swept_.insert(directory.lexically_normal()).second)
        return;
    filesys::remove_leftover_temporaries(directory);
}

} // namespace qel
