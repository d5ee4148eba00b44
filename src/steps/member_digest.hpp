#pragma once
// The MD5 of an archive member's content, from its record, as the archive member check compares
// it with the list. A packed member whose stored bytes the memo knows is not unpacked.

#include "steps/member_digest_memo.hpp"

#include <expected>
#include <filesystem>
#include <qel/archive/archive_store.hpp>
#include <string>
#include <system_error>
#include <variant>

namespace qel {

// Reading or unpacking the member failed, or MD5 could not be set up.
using MemberDigestError = std::variant<archive::ArchiveError, std::error_code>;
using MemberDigestResult = std::expected<std::string, MemberDigestError>;

// `memo` may be null: the member is then always unpacked.
MemberDigestResult member_digest(const std::filesystem::path& dat,
                                 const archive::EntryRecord& record, MemberDigestMemo* memo);

} // namespace qel
