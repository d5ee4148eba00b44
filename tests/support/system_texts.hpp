#pragma once
// The system's own texts for failures that tests provoke on purpose. The platform layer reports
// the system's error codes unchanged: errno values on POSIX, Win32 error codes on Windows.

#include <string>
#include <system_error>

#ifdef _WIN32
#include <winerror.h>
#endif

namespace qel::test {

// Creating a file in a directory that does not exist.
inline std::string missing_directory_text() {
#ifdef _WIN32
    return std::error_code(ERROR_PATH_NOT_FOUND, std::system_category()).message();
#else
    return std::make_error_code(std::errc::no_such_file_or_directory).message();
#endif
}

} // namespace qel::test
