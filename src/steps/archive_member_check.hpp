#pragma once
// One archive of the patch list: every listed member of the pair X.hed / X.dat is read back,
// unpacked (unless the memo knows its stored bytes) and hashed; what differs is fetched, added,
// and the pair saved and compacted once.

#include "documents/patch_list.hpp"
#include "steps/digest_look_ahead.hpp"
#include "steps/step_context.hpp"
#include "url.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <qel/archive/archive_store.hpp>
#include <string>

namespace qel {

// The pair of a listed archive whose local path is `listed`: its extension replaced by hed and
// by dat (unlike archive::archive_paths_appending_extensions).
archive::ArchivePaths archive_paths_replacing_extension(const std::filesystem::path& listed);

// Where a member is fetched from: its name joins like a file's, and may not leave the archive's
// directory. The error is the failure's display text.
std::expected<Url, std::string> member_url(const Url& archive_url, const std::string& name);

// `member_checked` is called as each member is reached, before it is read. The error is the
// failure's display text. Digests are taken from `look_ahead` when they were computed there for
// the record the store has, and every write is told to it.
std::expected<void, std::string>
check_archive_members(const StepContext& context, const Archive& archive,
                      const archive::ArchivePaths& paths, const Url& archive_url,
                      const std::function<void()>& member_checked, DigestLookAhead& look_ahead);

} // namespace qel
