// Windows file systems ignore letter case: names are folded the way the system maps letters.

#include "qel/filesys/name_case.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace qel::filesys {

std::filesystem::path::string_type case_folded(const std::filesystem::path& name) {
    auto folded = name.native();
    if (!folded.empty())
        ::CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
    return folded;
}

} // namespace qel::filesys
