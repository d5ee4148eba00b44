#pragma once
// One loose file of the patch list: hashed and compared, fetched when missing or different. The
// running launcher is never written over: its replacement is staged beside it.

#include "documents/patch_list.hpp"
#include "steps/digest_look_ahead.hpp"
#include "steps/step_context.hpp"
#include "url.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace qel {

// The new launcher it staged, if `local` is the running launcher and differs from the list.
// The error is the failure's display text. The file's digest is taken from `look_ahead` when it
// was computed there, and every write is told to it.
std::expected<std::optional<std::filesystem::path>, std::string>
check_loose_file(const StepContext& context, const File& file, const std::filesystem::path& local,
                 const Url& url, DigestLookAhead& look_ahead);

} // namespace qel
