#pragma once
// Standard reason phrases of HTTP status codes.

#include <string_view>

namespace qel {

// The registered reason phrase of `status` ("Not Found" for 404), or empty for a code that has
// none (unassigned or marked unused). The server's own phrase is never used.
std::string_view standard_reason_phrase(int status);

} // namespace qel
