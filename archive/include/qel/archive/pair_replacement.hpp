#pragma once
// Replacing an archive pair by a new one, recoverably: at every instant the pair on disk, as
// ArchiveStore::open sees it, is the old pair or the new one, whatever stops the process.
//
// The new pair is built first under temporary names (the new header beside the header, the new
// data file beside the data file). Then a marker is written beside the header, naming the
// temporaries and holding the new header's bytes; the old data file is renamed aside, the new
// data file and then the new header are renamed into place, and the marker and the old data go.
// The pair counts as new once the header in place is the new one and a data file is there; an
// open that finds a marker finishes a new pair (removes the marker and the old data) and undoes
// anything else (puts the old data back, removes the temporaries and the marker). The marker
// records the sizes of the old and the new data file, so that undoing puts back only the data
// file this replacement set aside, never a stale one a finished replacement failed to remove.
//
// File names, fixed in length whatever the pair is called (H is 16 hexadecimal digits of a hash
// of the header's file name, in lower case on Windows, where letter case names the same file):
//   ".qel-H.compact"  the marker, beside the header; never a leftover while it exists
//   ".qel-H.old"      the old data file set aside, beside the data file; a leftover only when
//                    no marker is there (open removes it then)
//   the new pair's temporaries are ".qel-<16 random hex>.tmp" (qel/filesys/unique_name.hpp).

#include "qel/archive/archive_error.hpp"
#include "qel/archive/archive_store.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace qel::archive {

class PairReplacement {
public:
    // The sizes the marker records; a marker written before sizes were recorded has none.
    struct DataSizes {
        std::optional<std::uint64_t> old_data; // none: there was no data file to set aside
        std::uint64_t new_data = 0;
    };
    // Where the marker and the set-aside data file are.
    struct OwnFiles {
        std::filesystem::path marker;
        std::filesystem::path aside;
    };

    // Writes the marker (TempFileCreateError when it cannot be written). `replacement` is the
    // new pair under its temporary names, complete and on the disk; `new_header` its header's
    // bytes.
    static std::expected<PairReplacement, ArchiveError>
    begin(const ArchivePaths& pair, const ArchivePaths& replacement,
          std::span<const std::uint8_t> new_header);

    // The three renames, in this order. A missing old data file is nothing to set aside.
    std::expected<void, ArchiveError> move_old_data_aside(); // DATWriteError
    std::expected<void, ArchiveError> move_new_data_in();    // DATWriteError
    std::expected<void, ArchiveError> move_new_header_in();  // HEDWriteError; now the pair is new
    // After the header: removes the marker (HEDWriteError when it stays) and the old data.
    std::expected<void, ArchiveError> finish();
    // Before the header: puts the old data back (DATWriteError), removes the temporaries and
    // then the marker (HEDWriteError).
    std::expected<void, ArchiveError> undo();

    // Dropping the object does nothing: what is on disk is left for the next open, as a crash
    // would leave it.

private:
    friend std::expected<void, ArchiveError> recover_pair_replacement(const ArchivePaths& pair);

    // Whether a replacement of `pair` waits to be finished or undone (its marker is there);
    // HEDReadError when that cannot be told.
    std::expected<bool, ArchiveError> replacement_pending(const ArchivePaths& pair);
    PairReplacement(ArchivePaths pair, ArchivePaths replacement, OwnFiles own,
                    std::optional<DataSizes> sizes)
        : pair_(std::move(pair)), replacement_(std::move(replacement)), own_(std::move(own)),
          sizes_(sizes) {}
    // Whether the file set aside is the one this replacement set aside.
    std::expected<bool, ArchiveError> aside_is_ours() const;

    ArchivePaths pair_;
    ArchivePaths replacement_;
    OwnFiles own_;
    std::optional<DataSizes> sizes_;
};

// Finishes or undoes a replacement of `pair` that was interrupted; removes an old data file left
// by a finished one. Nothing to do is success. HEDReadError when the state cannot be read;
// DATWriteError or HEDWriteError when it cannot be put right (the marker then stays).
std::expected<void, ArchiveError> recover_pair_replacement(const ArchivePaths& pair);

// Whether a replacement of `pair` waits to be finished or undone (its marker is there);
// HEDReadError when that cannot be told.
std::expected<bool, ArchiveError> replacement_pending(const ArchivePaths& pair);

} // namespace qel::archive
