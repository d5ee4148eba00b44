// POSIX file names are compared byte for byte.

#include "qel/filesys/name_case.hpp"

namespace qel::filesys {

std::filesystem::path::string_type case_folded(const std::filesystem::path& name) {
    return name.native();
}

} // namespace qel::filesys
