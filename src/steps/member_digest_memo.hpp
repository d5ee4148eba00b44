#pragma once
// The exact memo of archive member digests, one per archive pair, in the per-user cache: a
// member's content is a pure function of its record's packed flag and unpacked length and of its
// stored bytes, so a strong hash of those three stands for the content, and an unchanged member
// is hashed as stored instead of being unpacked. The memo is only ever a shortcut: a memo that
// is missing, damaged, of another version or another pair, or unreadable is ignored and rebuilt.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <qel/archive/archive_store.hpp>
#include <span>
#include <string>
#include <string_view>

namespace qel {

class MemberDigestMemo {
public:
    // BLAKE2b-512: fast with and without the processor's SHA instructions.
    using Key = std::array<std::uint8_t, 64>;

    // The key of a packed member; none when the hash is unavailable.
    static std::optional<Key> key_of(const archive::EntryRecord& record,
                                     std::span<const std::uint8_t> stored);

    // The memo of the pair whose header is `hed`, kept in `directory`; empty when none can be
    // used.
    MemberDigestMemo(std::filesystem::path directory, const std::filesystem::path& hed);
    MemberDigestMemo(const MemberDigestMemo&) = delete;
    MemberDigestMemo& operator=(const MemberDigestMemo&) = delete;

    // The MD5 (32 lower-case hexadecimal digits) of the content stored under `key`.
    std::optional<std::string> find(const Key& key);
    void remember(const Key& key, std::string_view digest);
    // Writes the entries found or remembered since loading when they differ from those loaded,
    // atomically; members that are no longer listed are forgotten. Best effort: a cache that
    // cannot be written costs speed, nothing else.
    void save() const;

    // Where the memo of `hed` lives in `directory`.
    static std::filesystem::path file_of(const std::filesystem::path& directory,
                                         const std::filesystem::path& hed);

private:
    std::filesystem::path file_;
    std::string pair_;
    std::map<Key, std::string> loaded_;
    mutable std::mutex mutex_;
    std::map<Key, std::string> used_;
};

// The memos of one walk, loaded as each pair is first reached and saved together at its end.
class MemberDigestMemos {
public:
    // No directory: nothing is remembered.
    explicit MemberDigestMemos(std::optional<std::filesystem::path> directory);

    // The memo of a pair, or none; safe from any thread.
    MemberDigestMemo* of(const archive::ArchivePaths& pair);
    void save_all() const;

private:
    std::optional<std::filesystem::path> directory_;
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, std::unique_ptr<MemberDigestMemo>> memos_;
};

} // namespace qel
