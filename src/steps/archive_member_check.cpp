#include "steps/archive_member_check.hpp"

#include "files/utf8_path.hpp"
#include "steps/verified_fetch.hpp"

namespace qel {
namespace {

std::string error_text(archive::ArchiveError error) {
    return std::string(archive::to_string(error));
}

// A member whose record points past the end of the data file, whose stored stream is empty or
// damaged, or whose unpacked length cannot be held: fetched again like a missing one (the header
// is intact, so the new copy supersedes it). Failures to read the files themselves still fail.
bool fetch_again(archive::ArchiveError error) {
    using archive::ArchiveError;
    return error == ArchiveError::FileNotPresentError || error == ArchiveError::LengthError ||
           error == ArchiveError::UnpackError;
}

// Adds every listed member that is missing or differs; whether any was added.
std::expected<bool, std::string>
add_changed_members(const StepContext& context, archive::ArchiveStore& store,
                    const Archive& archive, const archive::ArchivePaths& paths,
                    const Url& archive_url, const std::function<void()>& member_checked,
                    DigestLookAhead& look_ahead) {
    bool changed = false;
    for (const auto& member : archive.files) {
        member_checked();
        const auto digest =
            look_ahead.digest_of_member(paths, member.name, store.find_member(member.name));
        if (digest) {
            if (*digest == member.digest)
                continue;
        } else if (const auto* failure = std::get_if<std::error_code>(&digest.error())) {
            return std::unexpected(failure->message());
        } else if (const auto error = std::get<archive::ArchiveError>(digest.error());
                   !fetch_again(error)) {
            return std::unexpected(error_text(error));
        }
        const auto url = member_url(archive_url, member.name);
        if (!url)
            return std::unexpected(url.error());
        context.console.output_line("Downloading " + url->str() +
                                    " -> ArchivePaths { hed: " + quoted_utf8(paths.hed) +
                                    ", dat: " + quoted_utf8(paths.dat) + " }");
        const auto listed = listed_content(member, context.files_bound);
        if (!listed)
            return std::unexpected(listed.error());
        auto bytes = fetch_verified(context, *url, *listed);
        if (!bytes)
            return std::unexpected(bytes.error());
        auto added = store.add_member(member.name, *bytes);
        look_ahead.wrote();
        if (!added)
            return std::unexpected(error_text(added.error()));
        changed = true;
    }
    return changed;
}

} // namespace

std::expected<Url, std::string> member_url(const Url& archive_url, const std::string& name) {
    // The member's name joins like a file's, and may not leave the archive's directory.
    auto url = archive_url.join(name);
    if (!url)
        return std::unexpected(url.error());
    if (!url->is_within(archive_url))
        return std::unexpected(std::string("Invalid file path"));
    return *std::move(url);
}

archive::ArchivePaths archive_paths_replacing_extension(const std::filesystem::path& listed) {
    auto hed = listed;
    auto dat = listed;
    return {hed.replace_extension("hed"), dat.replace_extension("dat")};
}

std::expected<void, std::string>
check_archive_members(const StepContext& context, const Archive& archive,
                      const archive::ArchivePaths& paths, const Url& archive_url,
                      const std::function<void()>& member_checked, DigestLookAhead& look_ahead) {
    // Not while a compaction's marker is there: its temporaries may be needed to finish it.
    context.leftovers.before_writing_in(paths.hed.parent_path());
    if (paths.dat.parent_path() != paths.hed.parent_path())
        context.leftovers.before_writing_in(paths.dat.parent_path());
    // Opening changes the pair only when it settles an interrupted compaction or creates the
    // header, and the look-ahead reads no such pair. Every change below is told to it.
    auto store = archive::ArchiveStore::open(paths);
    if (!store)
        return std::unexpected(error_text(store.error()));
    const auto changed = add_changed_members(context, *store, archive, paths, archive_url,
                                             member_checked, look_ahead);
    // Appending leaves the pool reading as it is; replacing the header or the pair, or cutting
    // the data file, waits until the pool has let go of them (Windows cannot replace open files).
    if (!changed) {
        // What was appended for this run goes again, or every RETRY would add it once more.
        look_ahead.before_writing();
        (void)store->discard_unsaved();
        look_ahead.wrote();
        return std::unexpected(changed.error());
    }
    if (*changed) {
        look_ahead.before_writing();
        auto saved = store->save();
        look_ahead.wrote();
        if (!saved)
            return std::unexpected(error_text(saved.error()));
        look_ahead.before_writing();
        auto compacted = store->compact();
        look_ahead.wrote();
        if (!compacted)
            return std::unexpected(error_text(compacted.error()));
    }
    return {};
}

} // namespace qel
