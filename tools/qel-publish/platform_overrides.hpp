#pragma once
// Both platform trees in one build: the launcher lays "all" and then "windows-x86" over one
// installation, so what both list would be fetched twice at every start (first the all tree's
// bytes, then the Windows ones again). What the windows-x86 tree has is left out of "all".

#include "documents/patch_list.hpp"
#include "failure.hpp"

#include <cstddef>
#include <filesystem>

namespace qel::publish {

struct Overridden {
    std::size_t files = 0;
    std::size_t members = 0;
};

// Leaves out of `all` every file, and every archive member, that `windows` has at the same place,
// and removes their published copies below `all_dir` (the all tree's patch directory). An
// archive or directory that is left empty that way goes too.
Result<Overridden> leave_out_overridden(Directory& all, const Directory& windows,
                                        const std::filesystem::path& all_dir);

} // namespace qel::publish
