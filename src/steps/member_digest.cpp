/*
 * Computes an archive member's digest from its stored bytes, consulting the memo for packed
 * members so their content need not be unpacked again when the same stored bytes were hashed
 * before.
 */
#include "steps/member_digest.hpp"

#include "files/file_digest.hpp"

namespace qel {

MemberDigestResult member_digest(const std::filesystem::path& dat,
                                 const archive::EntryRecord& record, MemberDigestMemo* memo) {
    auto stored = archive::read_stored_bytes(dat, record);
    if (!stored)
        return std::unexpected(stored.error());
    // Stored as is, the bytes are the content: nothing to remember.
    const auto key =
        memo && record.packed ? MemberDigestMemo::key_of(record, *stored) : std::nullopt;
    if (key) {
        if (auto known = memo->find(*key))
            return *std::move(known);
    }
    // A memo hit returns before this, skipping the unpacking.
    const auto content = archive::content_of_stored(record, *std::move(stored));
    if (!content)
        return std::unexpected(content.error());
    auto digest = digest_of_bytes(*content);
    if (!digest)
        return std::unexpected(digest.error());
    // Only a digest computed successfully is remembered.
    if (key)
        memo->remember(*key, *digest);
    return *std::move(digest);
}

} // namespace qel
