/*
 * Carries out qel-archive's operations on a header/data pair through ArchiveStore, and packs or
 * unpacks single files through EntryCodec. Every pair operation starts with resolve, so PAIR may
 * name either file or the bare base. Reading operations go through open_existing, which refuses a
 * missing header instead of letting ArchiveStore::open create one. Add, compact and remove first
 * sweep leftover temporaries beside the pair, then open, change and save. Every failure is one
 * line on io.err and makes the function return 1; listings and single extracted members go to
 * io.out.
 */
#include "commands.hpp"

#include "common/published_names.hpp"
#include "files/name_rule.hpp"
#include "files/utf8_path.hpp"
#include "qel/archive/archive_store.hpp"
#include "qel/archive/entry_codec.hpp"

#include <algorithm>
#include <expected>
#include <optional>
#include <qel/filesys/operations.hpp>
#include <qel/filesys/unique_name.hpp>
#include <qel/filesys/whole_file.hpp>
#include <system_error>

namespace qel::archive_tool {
namespace {

namespace fs = std::filesystem;
using archive::ArchiveError;
using archive::ArchiveStore;
using Bytes = std::vector<std::uint8_t>;

// Strips .hed or .dat and appends both extensions to what remains, so x.hed, x.dat and x all give
// the same pair; any other extension stays part of the base that is passed on.
archive::ArchivePaths resolve(const fs::path& pair) {
    const auto extension = pair.extension();
    if (extension == ".hed" || extension == ".dat") {
        auto base = pair;
        base.replace_extension();
        return archive::archive_paths_appending_extensions(base);
    }
    return archive::archive_paths_appending_extensions(pair);
}

// Always returns 1, so a caller can return it directly or store it as the run's status.
int fail(Streams io, const std::string& what, std::string_view kind) {
    io.err << "qel-archive: " << what << ": " << kind << '\n';
    return 1;
}

// An archive error is reported by the text archive::to_string gives for it.
int fail(Streams io, const std::string& what, ArchiveError error) {
    return fail(io, what, archive::to_string(error));
}

std::optional<ArchiveStore> open_existing(const fs::path& pair, Streams io) {
    const auto paths = resolve(pair);
    // Opening creates a missing header file; inspecting a pair that is not there must not.
    std::error_code error;
    // exists also returns false when the check itself fails, and that case is reported the same
    // way.
    if (!fs::exists(paths.hed, error)) {
        fail(io, utf8_of(paths.hed), "HEDReadError");
        return std::nullopt;
    }
    auto store = ArchiveStore::open(paths);
    if (!store) {
        fail(io, utf8_of(paths.hed), store.error());
        return std::nullopt;
    }
    return std::move(*store);
}

// The file's bytes, or the failure's text.
std::expected<Bytes, std::string> read_file(const fs::path& path) {
    auto bytes = filesys::read_whole_file(path);
    if (!bytes)
        return std::unexpected("cannot read the file: " + filesys::error_text(bytes.error()));
    return *std::move(bytes);
}

// Nothing, or the failure's text.
std::optional<std::string> write_file(const fs::path& path, const Bytes& bytes) {
    if (auto written = filesys::write_whole_file(path, bytes); !written)
        return "cannot write the file: " + filesys::error_text(written.error());
    return std::nullopt;
}

// Our own temporaries that an interrupted run left beside the pair, before writing there again
// (a pending compaction keeps its directory untouched until opening the pair settles it).
void remove_leftovers(const archive::ArchivePaths& paths) {
    // A bare name such as x.hed has an empty parent path, which stands for the current directory
    // here.
    filesys::remove_leftover_temporaries(paths.hed.parent_path().empty() ? fs::path(".")
                                                                         : paths.hed.parent_path());
    // Only a data file kept in another directory needs a second sweep.
    if (paths.dat.parent_path() != paths.hed.parent_path())
        filesys::remove_leftover_temporaries(paths.dat.parent_path());
}

// Gives unpacked_length for a packed record and packed_length for a stored one, so a stored member
// shows the same number in both length columns.
std::uint32_t stored_or_unpacked(const archive::EntryRecord& record) {
    return record.packed ? record.unpacked_length : record.packed_length;
}

} // namespace

int list_members(const fs::path& pair, Streams io) {
    const auto store = open_existing(pair, io);
    if (!store)
        return 1;
    const auto& records = store->records();
    // Name i goes with record i + 1, so record 0 is never printed; with three names and three
    // records, names 0 and 1 show records 1 and 2, and name 2 prints dashes and "no record".
    for (std::size_t index = 0; index < store->names().size(); ++index) {
        io.out << store->names()[index];
        if (index + 1 < records.size()) {
            const auto& record = records[index + 1];
            io.out << '\t' << record.packed_length << '\t' << stored_or_unpacked(record) << '\t'
                   << (record.packed ? "packed" : "stored");
        } else {
            io.out << "\t-\t-\tno record";
        }
        io.out << '\n';
    }
    return 0;
}

int extract_member(const fs::path& pair, const std::string& name, const fs::path* output,
                   Streams io) {
    const auto store = open_existing(pair, io);
    if (!store)
        return 1;
    const auto content = store->read_member(name);
    if (!content)
        return fail(io, name, content.error());
    // The content goes out as raw bytes; the status is 1 only when the stream is left in a failed
    // state.
    if (output == nullptr) {
        io.out.write(reinterpret_cast<const char*>(content->data()),
                     static_cast<std::streamsize>(content->size()));
        return io.out ? 0 : 1;
    }
    if (const auto failed = write_file(*output, *content))
        return fail(io, utf8_of(*output), *failed);
    return 0;
}

int extract_all(const fs::path& pair, const fs::path& directory, Streams io) {
    const auto store = open_existing(pair, io);
    if (!store)
        return 1;
    // Any failure sets status to 1, but the loop goes on, so one bad member does not stop the rest
    // from being written.
    int status = 0;
    for (const auto& name : store->names()) {
        // Member names come from the archive: only those the launcher itself would write below
        // a directory become files, joined as the launcher joins them.
        const auto enclosed = enclosed_file_path(directory, name);
        if (!enclosed) {
            status = fail(io, name, "name would leave the directory, skipped");
            continue;
        }
        const auto content = store->read_member(name);
        if (!content) {
            status = fail(io, name, content.error());
            continue;
        }
        const fs::path& target = *enclosed;
        std::error_code error;
        // Directories that a name implies are made first; a failure there is reported in the
        // wording used for a failed write.
        fs::create_directories(target.parent_path(), error);
        if (error)
            status = fail(io, utf8_of(target), "cannot write the file: " + error.message());
        else if (const auto failed = write_file(target, *content))
            status = fail(io, utf8_of(target), *failed);
    }
    return status;
}

int add_member(const fs::path& pair, const std::string& name, const fs::path& file, Streams io) {
    const auto paths = resolve(pair);
    // What build would refuse to publish never goes in.
    if (const auto refused = tool::refuse_member_name(name); !refused.empty()) {
        io.err << "qel-archive: cannot add the member \"" << name << "\" to the pair "
               << quoted_utf8(paths.hed) << ": " << refused << " (NameError)\n";
        return 1;
    }
    // The input is read in full before the pair is opened, so an unreadable file leaves the pair
    // as it was.
    const auto content = read_file(file);
    if (!content)
        return fail(io, utf8_of(file), content.error());
    remove_leftovers(paths);
    // This opens through ArchiveStore::open directly rather than open_existing, so adding to a
    // pair that is not there yet creates it.
    auto store = ArchiveStore::open(paths);
    if (!store)
        return fail(io, utf8_of(resolve(pair).hed), store.error());
    if (const auto added = store->add_member(name, *content); !added)
        return fail(io, name, added.error());
    // The store is saved only after the addition succeeded; a failed save is reported against the
    // header path the store holds.
    if (const auto saved = store->save(); !saved)
        return fail(io, utf8_of(store->hed()), saved.error());
    return 0;
}

int compact_pair(const fs::path& pair, Streams io) {
    // Leftovers are swept before open_existing, which still refuses a missing pair without
    // creating it.
    remove_leftovers(resolve(pair));
    auto store = open_existing(pair, io);
    if (!store)
        return 1;
    if (const auto compacted = store->compact(); !compacted)
        return fail(io, utf8_of(store->hed()), compacted.error());
    return 0;
}

int remove_member(const fs::path& pair, const std::string& name, Streams io) {
    const auto paths = resolve(pair);
    const auto pair_text = quoted_utf8(paths.hed);
    const auto member_text = "the member \"" + name + "\"";
    // Each failure here is one full sentence naming the member and the pair, with the error kind
    // in parentheses, instead of fail's "what: kind" line.
    const auto report = [&](const std::string& sentence, ArchiveError error) {
        io.err << "qel-archive: " << sentence << " (" << archive::to_string(error) << ")\n";
        return 1;
    };
    std::error_code error;
    // A missing pair is refused before the sweep and before opening, so removing from nothing
    // neither creates a pair nor clears its directory.
    if (!fs::exists(paths.hed, error))
        return report("cannot remove " + member_text + ": there is no pair " + pair_text,
                      ArchiveError::HEDReadError);
    remove_leftovers(paths);
    auto store = ArchiveStore::open(paths);
    if (!store)
        return report("cannot open the pair " + pair_text + " to remove " + member_text,
                      store.error());
    if (const auto removed = store->remove_member(name); !removed)
        return report("the pair " + pair_text + " has no member \"" + name + "\"", removed.error());
    if (const auto saved = store->save(); !saved)
        return report("cannot remove " + member_text + " from the pair " + pair_text,
                      saved.error());
    // The member's bytes go too: a removed member must not linger in the data file.
    if (const auto compacted = store->compact(); !compacted)
        return report("removed " + member_text + " from the pair " + pair_text +
                          ", but cannot compact it",
                      compacted.error());
    return 0;
}

int verify_pair(const fs::path& pair, Streams io) {
    const auto store = open_existing(pair, io);
    if (!store)
        return 1;
    // As in extract_all, one unreadable member sets status to 1 and the count goes on.
    int status = 0;
    std::size_t good = 0;
    for (const auto& name : store->names()) {
        if (const auto content = store->read_member(name); content)
            ++good;
        else
            status = fail(io, name, content.error());
    }

    // Bytes of the data file that no record points to (superseded members, old names blocks).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> regions;
    // Each record covers [offset, offset + packed_length), summed in 64 bits so the end of a
    // region cannot wrap.
    for (const auto& record : store->records())
        regions.emplace_back(record.offset, std::uint64_t{record.offset} + record.packed_length);
    // Sorting by start lets a single pass merge overlapping regions.
    std::sort(regions.begin(), regions.end());
    std::error_code error;
    // A missing data file counts as empty, which clamps every region to nothing.
    const std::uint64_t size =
        fs::exists(store->dat(), error) ? fs::file_size(store->dat(), error) : 0;
    std::uint64_t referenced = 0;
    std::uint64_t covered_to = 0;
    // begin is raised to the end already counted and both ends are clamped to the file size, so
    // overlaps count once and records running past the end count only up to it. Example: size 15
    // with regions [0,10) and [5,20): the first adds 10, the second becomes [10,15) and adds 5,
    // leaving 0 unreferenced.
    for (auto [begin, end] : regions) {
        begin = std::max(std::min(begin, size), covered_to);
        end = std::min(end, size);
        if (end > begin) {
            referenced += end - begin;
            covered_to = end;
        }
    }
    // referenced never exceeds size, because every counted piece lies within [0, size) and no two
    // pieces overlap, so the subtraction cannot wrap.
    io.out << good << " of " << store->names().size() << " members readable\n"
           << "unreferenced bytes: " << size - referenced << " of " << size << '\n';
    return status;
}

int pack_file(const fs::path& in, const fs::path& out, Streams io) {
    const auto content = read_file(in);
    if (!content)
        return fail(io, utf8_of(in), content.error());
    if (const auto failed = write_file(out, archive::EntryCodec::pack(*content)))
        return fail(io, utf8_of(out), *failed);
    return 0;
}

int unpack_file(const fs::path& in, std::uint32_t unpacked_length, const fs::path& out,
                Streams io) {
    const auto packed = read_file(in);
    if (!packed)
        return fail(io, utf8_of(in), packed.error());
    // The caller supplies the unpacked length; any failed unpack is reported as UnpackError
    // against the input's path.
    const auto content = archive::EntryCodec::unpack(*packed, unpacked_length);
    if (!content)
        return fail(io, utf8_of(in), "UnpackError");
    if (const auto failed = write_file(out, *content))
        return fail(io, utf8_of(out), *failed);
    return 0;
}

} // namespace qel::archive_tool
