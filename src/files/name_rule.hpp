#pragma once
// Whether a name taken from outside (a ZIP entry, a patch list entry) stays inside the directory
// it is joined to.

#include <string_view>

namespace qel {

// No NUL, no root, no drive or device prefix, and no ".." that climbs above the start; "/" and
// "\" both separate components. A name that passes is used unchanged.
bool is_enclosed_name(std::string_view name);

} // namespace qel
