# Run as a script at build time: writes OUTPUT, a header with the launcher's version text
# (VERSION, a hyphen and the first seven hexadecimal digits of the source revision), and
# rewrites it only when the text changes, so an unchanged revision rebuilds nothing.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=1.0.1 -P VersionText.cmake
set(revision "")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse HEAD
    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    set(revision "")
  endif()
endif()
string(TOLOWER "${revision}" revision)
if(NOT revision MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]")
  # Not built from a git checkout.
  set(revision "0000000")
endif()
string(SUBSTRING "${revision}" 0 7 short_revision)

set(content "#pragma once
// Generated at build time from the source revision; do not edit.

#include <string_view>

namespace qel::build {
inline constexpr std::string_view version_text = \"${VERSION}-${short_revision}\";
}
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old_content)
  if(old_content STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
