/*
 * Walks a patch-list directory tree against the installation, checking each loose file and archive
 * member by digest and fetching what differs. check_directory recurses into subdirectories and
 * passes archives to check_archive, and the running file count is carried through both so that
 * progress events number files across the whole tree. Each child name must pass is_enclosed_name,
 * and its URL must stay under its parent's, before anything is touched. Downloads go through
 * fetch_verified, which refuses bytes whose digest differs from the list. A changed launcher goes
 * to a temporary path and is recorded in worker.new_launcher instead of replacing the running
 * file.
 */
#include "patcher/file_check.hpp"

#include "patcher/atomic_file.hpp"
#include "patcher/download/download.hpp"
#include "patcher/enclosed_name.hpp"
#include "patcher/file_digest.hpp"
#include "patcher/self_update.hpp"
#include "patcher/utf8_path.hpp"

#include <variant>

namespace qel {
namespace {

const std::string invalid_file_path = "Invalid file path";

struct ProgressReporter {
    PatchWorker& worker;
    std::string_view platform;
    std::uint64_t total;

    void file_checked(std::uint64_t n) const {
        // n counts from one, so the third of four files reports 0.75 and the last file reports 1.0
        // before it is checked.
        worker.send_event(WorkerEvent::Progress{"Checking file " + std::to_string(n) + " / " +
                                                    std::to_string(total) + " for platform '" +
                                                    std::string(platform) + "'",
                                                static_cast<float>(n) / static_cast<float>(total)});
    }
};

// The server location of a child; a name that would reach outside `directory` (another host,
// a query, a fragment, a path above it) is refused.
std::expected<Url, std::string> child_url(const Url& directory, const std::string& reference) {
    auto url = directory.join(reference);
    if (!url)
        return std::unexpected(url.error());
    // join can succeed on a reference that leaves the directory, so the resolved URL is checked
    // against the directory as a separate step.
    if (!url->is_within(directory))
        return std::unexpected(invalid_file_path);
    return url;
}

// Backslashes and double quotes get a backslash in front, so the path C:\a"b prints as "C:\\a\"b".
std::string quoted(const std::filesystem::path& path) {
    std::string text = "\"";
    for (char c : utf8_of(path)) {
        if (c == '\\' || c == '"')
            text.push_back('\\');
        text.push_back(c);
    }
    return text + "\"";
}

// Nothing downloaded is written before it matches the list: a damaged or substituted file
// (the launcher above all) never reaches the disk.
std::expected<std::vector<std::uint8_t>, std::string>
fetch_verified(PatchWorker& worker, const Url& url, std::string_view listed_digest) {
    auto bytes = download_bytes(worker.http_client, url);
    if (!bytes)
        return std::unexpected(bytes.error().display_text());
    // Letter case in the listed digest does not matter for this check.
    if (!digest_matches_ignoring_case(file_digest(*bytes), listed_digest))
        return std::unexpected("Downloaded file does not match its digest: " + url.str());
    return *std::move(bytes);
}

std::expected<void, std::string> fetch_verified_into(PatchWorker& worker, const Url& url,
                                                     std::string_view listed_digest,
                                                     const std::filesystem::path& target) {
    auto bytes = fetch_verified(worker, url, listed_digest);
    if (!bytes)
        return std::unexpected(bytes.error());
    if (auto written = write_file_atomically(target, *bytes); !written)
        return std::unexpected(written.error().message());
    return {};
}

std::expected<void, std::string> check_file(PatchWorker& worker, const File& file,
                                            const std::filesystem::path& local, const Url& url) {
    // The launcher is recognised only by exact path equality with worker.launcher_path.
    const bool is_launcher = local == worker.launcher_path;
    std::error_code status_error;
    (void)std::filesystem::status(local, status_error);
    // Any status error, not only a missing file, takes this branch: the file is fetched and
    // written without hashing a local copy.
    if (status_error) {
        worker.console.output_line("Downloading new file " + url.str() + " -> " + utf8_of(local));
        return fetch_verified_into(worker, url, file.digest, local);
    }
    auto digest = file_digest(local);
    if (!digest)
        return std::unexpected(digest.error().message());
    // For the launcher the update is written to a temporary path, so the running executable is
    // never overwritten.
    auto target = local;
    if (is_launcher) {
        auto temporary = temp_launcher_path(worker.launcher_path);
        if (!temporary)
            return std::unexpected(temporary.error());
        target = *temporary;
    }
    // When the digest matches, the file is left alone, and for the launcher new_launcher stays
    // unset.
    if (*digest == file.digest)
        return {};
    worker.console.output_line("Updating " + url.str() + " -> " + utf8_of(target));
    if (auto written = fetch_verified_into(worker, url, file.digest, target); !written)
        return written;
    if (is_launcher) {
        // The new launcher must be as startable as the running one.
        std::error_code ignored;
        // Copies the running launcher's permission bits onto the new file. Errors are ignored, so
        // new_launcher is recorded even if the copy fails.
        std::filesystem::permissions(
            target, std::filesystem::status(worker.launcher_path, ignored).permissions(), ignored);
        worker.new_launcher = target;
    }
    return {};
}

} // namespace

std::uint64_t count_files(const Directory& directory) {
    std::uint64_t count = 0;
    for (const auto& child : directory.children) {
        // An archive adds its member count, because each member is checked and reported like a
        // loose file. For example, one file, a 3-member archive and a subdirectory with 2 files
        // give 6.
        if (std::holds_alternative<File>(child.kind))
            count += 1;
        else if (const auto* sub = std::get_if<Directory>(&child.kind))
            count += count_files(*sub);
        else
            count += std::get<Archive>(child.kind).files.size();
    }
    return count;
}

archive::ArchivePaths archive_paths_for(const std::filesystem::path& directory,
                                        std::string_view name) {
    auto base = directory / path_from_utf8(name);
    // Separate copies are needed because replace_extension changes the path in place. The name
    // "data" gives data.hed and data.dat, and "data.bin" also gives data.hed.
    auto hed = base;
    auto dat = base;
    return {hed.replace_extension("hed"), dat.replace_extension("dat")};
}

std::expected<std::uint64_t, std::string>
check_directory(PatchWorker& worker, const Directory& directory,
                const std::filesystem::path& local_path, const Url& url, std::string_view platform,
                std::uint64_t checked, std::uint64_t total) {
    std::error_code error;
    (void)std::filesystem::status(local_path, error);
    if (error) {
        std::filesystem::create_directory(local_path, error);
        if (error)
            return std::unexpected(error.message());
    }
    const ProgressReporter progress{worker, platform, total};
    for (const auto& child : directory.children) {
        if (const auto* file = std::get_if<File>(&child.kind)) {
            if (!is_enclosed_name(file->name))
                return std::unexpected(invalid_file_path);
            auto file_url = child_url(url, file->name);
            if (!file_url)
                return std::unexpected(file_url.error());
            // The count rises and the event is sent before the file is checked, so a file that
            // fails still advances the visible count.
            progress.file_checked(++checked);
            if (auto done =
                    check_file(worker, *file, local_path / path_from_utf8(file->name), *file_url);
                !done)
                return std::unexpected(done.error());
        } else if (const auto* sub = std::get_if<Directory>(&child.kind)) {
            if (!is_enclosed_name(sub->name))
                return std::unexpected(invalid_file_path);
            // The trailing slash makes the subdirectory URL a base that later joins resolve
            // beneath, as check_directory expects of its url.
            auto sub_url = child_url(url, sub->name + "/");
            if (!sub_url)
                return std::unexpected(sub_url.error());
            auto result = check_directory(worker, *sub, local_path / path_from_utf8(sub->name),
                                          *sub_url, platform, checked, total);
            if (!result)
                return result;
            // The count returned by the subtree continues the numbering for later siblings.
            checked = *result;
        } else {
            const auto& archive = std::get<Archive>(child.kind);
            if (!is_enclosed_name(archive.name))
                return std::unexpected(invalid_file_path);
            // An archive's members are served under a directory named after the archive with
            // ".archive/" added.
            auto archive_url = child_url(url, archive.name + ".archive/");
            if (!archive_url)
                return std::unexpected(archive_url.error());
            auto result =
                check_archive(worker, archive, archive_paths_for(local_path, archive.name),
                              *archive_url, platform, checked, total);
            if (!result)
                return result;
            checked = *result;
        }
    }
    return checked;
}

std::expected<std::uint64_t, std::string>
check_archive(PatchWorker& worker, const Archive& archive, const archive::ArchivePaths& paths,
              const Url& archive_url, std::string_view platform, std::uint64_t checked,
              std::uint64_t total) {
    auto store = archive::ArchiveStore::open(paths);
    if (!store)
        return std::unexpected(std::string(archive::to_string(store.error())));
    const ProgressReporter progress{worker, platform, total};
    bool changed = false;
    for (const auto& member : archive.files) {
        progress.file_checked(++checked);
        auto content = store->read_member(member.name);
        // A member missing from the store is fetched like a changed one, and any other read error
        // stops the check.
        if (content) {
            if (file_digest(*content) == member.digest)
                continue;
        } else if (content.error() != archive::ArchiveError::FileNotPresentError) {
            return std::unexpected(std::string(archive::to_string(content.error())));
        }
        auto member_url = child_url(archive_url, member.name);
        if (!member_url)
            return std::unexpected(member_url.error());
        worker.console.output_line("Downloading " + member_url->str() + " -> ArchivePaths { hed: " +
                                   quoted(paths.hed) + ", dat: " + quoted(paths.dat) + " }");
        auto bytes = fetch_verified(worker, *member_url, member.digest);
        if (!bytes)
            return std::unexpected(bytes.error());
        if (auto added = store->add_member(member.name, *bytes); !added)
            return std::unexpected(std::string(archive::to_string(added.error())));
        changed = true;
    }
    // Save and compact run only when a member was added, once per archive, so an archive that is
    // already current is not rewritten.
    if (changed) {
        if (auto saved = store->save(); !saved)
            return std::unexpected(std::string(archive::to_string(saved.error())));
        if (auto compacted = store->compact(); !compacted)
            return std::unexpected(std::string(archive::to_string(compacted.error())));
    }
    return checked;
}

} // namespace qel
