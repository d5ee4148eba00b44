/*
 * Gives each ArchiveError kind its own name as text; the returned views point at string literals,
 * so they stay valid for the whole program.
 */
#include "qel/archive/archive_error.hpp"

namespace qel::archive {

std::string_view to_string(ArchiveError error) {
    switch (error) {
    case ArchiveError::HEDReadError:
        return "HEDReadError";
    case ArchiveError::HEDWriteError:
        return "HEDWriteError";
    case ArchiveError::HEDFormatError:
        return "HEDFormatError";
    case ArchiveError::DATReadError:
        return "DATReadError";
    case ArchiveError::DATWriteError:
        return "DATWriteError";
    case ArchiveError::NamesFormatError:
        return "NamesFormatError";
    case ArchiveError::OffsetError:
        return "OffsetError";
    case ArchiveError::LengthError:
        return "LengthError";
    case ArchiveError::UnpackError:
        return "UnpackError";
    case ArchiveError::PackError:
        return "PackError";
    case ArchiveError::FileNotPresentError:
        return "FileNotPresentError";
    case ArchiveError::FileStateError:
        return "FileStateError";
    case ArchiveError::TempFileCreateError:
        return "TempFileCreateError";
    }
    // Reached only by a value outside the listed kinds, such as one cast from an integer; it gets
    // the enum's name instead of an empty view.
    return "ArchiveError";
}

} // namespace qel::archive
