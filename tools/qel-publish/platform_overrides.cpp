/*
 * Removes from the all tree every entry that the windows-x86 tree also lists, both from the
 * in-memory patch list and from the published copies on disk. leave_out_overridden starts the
 * recursive prune, which walks the windows tree's children and finds an entry of the same kind and
 * name in the all tree. A matching directory is pruned recursively with its own path, and a
 * matching archive is pruned member by member below its member directory. One Overridden counter
 * is passed down the whole recursion and counts removed files and archive members; removed
 * directories and archives are not counted.
 */
#include "platform_overrides.hpp"

#include "server_tree.hpp"

#include <algorithm>
#include <system_error>

namespace qel::publish {
namespace {

namespace fs = std::filesystem;

// remove_all on a path that does not exist removes nothing and reports no error, so an entry
// listed without a published copy still passes.
Result<void> remove_published(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec)
        return fail("cannot remove " + quoted(path) + ": " + ec.message());
    return {};
}

Result<void> prune(Directory& all, const Directory& windows, const fs::path& dir,
                   Overridden& count) {
    for (const auto& entry : windows.children) {
        // A match needs the same variant alternative (File, Directory or Archive) as well as the
        // same name, so a file and a directory with the same name are left alone.
        const auto same = std::ranges::find_if(all.children, [&](const PatchEntry& candidate) {
            if (candidate.kind.index() != entry.kind.index())
                return false;
            return std::visit([](const auto& a) -> const std::string& { return a.name; },
                              candidate.kind) ==
                   std::visit([](const auto& a) -> const std::string& { return a.name; },
                              entry.kind);
        });
        // Entries that only the windows tree has need nothing here.
        if (same == all.children.end())
            continue;
        if (const auto* file = std::get_if<File>(&entry.kind)) {
            if (auto removed = remove_published(join_relative_utf8(dir, file->name)); !removed)
                return removed;
            // The published copy goes first and the list entry after it, so a failed removal
            // leaves the entry listed; `same` is searched anew for each windows entry, so this
            // erase leaves no stale iterator behind.
            all.children.erase(same);
            ++count.files;
        } else if (const auto* sub = std::get_if<Directory>(&entry.kind)) {
            auto& mine = std::get<Directory>(same->kind);
            const auto path = join_relative_utf8(dir, mine.name);
            if (auto pruned = prune(mine, *sub, path, count); !pruned)
                return pruned;
            // A directory goes only when pruning emptied it: if all and windows both list an empty
            // directory "x", the all tree keeps its "x".
            if (mine.children.empty() && !sub->children.empty()) {
                if (auto removed = remove_published(path); !removed)
                    return removed;
                all.children.erase(same);
            }
        } else {
            const auto& theirs = std::get<Archive>(entry.kind);
            auto& mine = std::get<Archive>(same->kind);
            const auto members_dir = join_relative_utf8(dir, archive_directory(mine.name));
            for (const auto& member : theirs.files) {
                const auto it = std::ranges::find(mine.files, member.name, &File::name);
                if (it == mine.files.end())
                    continue;
                if (auto removed = remove_published(join_relative_utf8(members_dir, member.name));
                    !removed)
                    return removed;
                mine.files.erase(it);
                ++count.members;
            }
            // Same rule as for directories: an archive whose members were all overridden loses its
            // member directory and its entry, while an archive that windows lists with no members
            // is kept.
            if (mine.files.empty() && !theirs.files.empty()) {
                if (auto removed = remove_published(members_dir); !removed)
                    return removed;
                all.children.erase(same);
            }
        }
    }
    return {};
}

} // namespace

Result<Overridden> leave_out_overridden(Directory& all, const Directory& windows,
                                        const fs::path& all_dir) {
    Overridden count;
    // On failure only the error text goes back and the counts are dropped; copies already removed
    // from disk stay removed.
    if (auto pruned = prune(all, windows, all_dir, count); !pruned)
        return std::unexpected(pruned.error());
    return count;
}

} // namespace qel::publish
