#pragma once

#include <string_view>

namespace qel::archive {

// Every failure of the archive store; its text is the kind's name.
enum class ArchiveError {
    HEDReadError,
    HEDWriteError,
    HEDFormatError,
    DATReadError,
    DATWriteError,
    NamesFormatError,
    OffsetError,
    LengthError,
    UnpackError,
    PackError,
    FileNotPresentError,
    FileStateError,
    TempFileCreateError,
};

// The kind's name, e.g. "FileNotPresentError".
std::string_view to_string(ArchiveError error);

} // namespace qel::archive
