/*
 * Keeps a map, for each archive pair, from a BLAKE2b key of a member's record fields and stored
 * bytes to that member's MD5 text. The map is loaded once from a file in the cache directory and
 * saved back only when it has changed. The file holds magic, version, the pair's identity, a count
 * and fixed-size key and digest entries, all little-endian, followed by a BLAKE2b checksum of
 * everything before it. find copies hits into used_ and remember adds new ones, so save writes
 * only the entries this walk touched. MemberDigestMemos creates one memo per header path on first
 * request and saves them all together.
 */
#include "steps/member_digest_memo.hpp"

#include "crypto/openssl_handles.hpp"
#include "files/utf8_path.hpp"
#include "text/ascii.hpp"

#include <algorithm>
#include <openssl/evp.h>
#include <qel/filesys/whole_file.hpp>
#include <vector>

namespace qel {
namespace {

namespace fs = std::filesystem;

// Any change of layout or meaning takes a new version: older memos are then ignored.
constexpr std::string_view magic = "qel-member-digests";
constexpr std::uint32_t version = 1;
// Length of an MD5 written as hexadecimal text; every stored digest takes exactly this many bytes.
constexpr std::size_t digest_length = 32;
// Size of a BLAKE2b-512 output, the same as the Key size.
constexpr std::size_t checksum_length = 64;

// Hashes the parts in order as one stream. It gives nothing if any OpenSSL step fails or the
// output is not exactly 64 bytes.
std::optional<MemberDigestMemo::Key>
blake2b(std::initializer_list<std::span<const std::uint8_t>> parts) {
    openssl::DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_blake2b512(), nullptr) != 1)
        return std::nullopt;
    for (const auto part : parts) {
        if (EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1)
            return std::nullopt;
    }
    MemberDigestMemo::Key key{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), key.data(), &length) != 1 || length != key.size())
        return std::nullopt;
    return key;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Little-endian: 0x01020304 is written as 04 03 02 01, and Reader::u32 rebuilds it from byte 3
// down to byte 0.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads the memo's bytes front to back; every read fails once the bytes run out.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // A take that fails leaves the position unchanged, but decode stops at the first failure
    // anyway.
    std::optional<std::span<const std::uint8_t>> take(std::size_t n) {
        if (n > bytes_.size())
            return std::nullopt;
        auto part = bytes_.first(n);
        bytes_ = bytes_.subspan(n);
        return part;
    }
    std::optional<std::uint32_t> u32() {
        const auto part = take(4);
        if (!part)
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | (*part)[static_cast<std::size_t>(i)];
        return value;
    }
    bool done() const { return bytes_.empty(); }

private:
    std::span<const std::uint8_t> bytes_;
};

bool is_digest(std::span<const std::uint8_t> text) {
    return std::ranges::all_of(text, [](std::uint8_t c) {
        return lower_hex_digits.find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// The entries of a memo file written by save for this pair, or nothing.
std::optional<std::map<MemberDigestMemo::Key, std::string>>
decode(std::span<const std::uint8_t> bytes, std::string_view pair) {
    // A file too short to hold a checksum is rejected, including the empty file that encode
    // produces when hashing fails.
    if (bytes.size() < checksum_length)
        return std::nullopt;
    const auto body = bytes.first(bytes.size() - checksum_length);
    const auto checksum = blake2b({body});
    if (!checksum || !std::ranges::equal(*checksum, bytes.last(checksum_length)))
        return std::nullopt;
    Reader reader(body);
    const auto head = reader.take(magic.size());
    if (!head || !std::ranges::equal(*head, bytes_of(magic)) || reader.u32() != version)
        return std::nullopt;
    const auto pair_length = reader.u32();
    // If the length cannot be read there are no bytes, so the comparison fails. The stored
    // identity must equal this pair's byte for byte.
    const auto pair_bytes = pair_length ? reader.take(*pair_length) : std::nullopt;
    if (!pair_bytes || !std::ranges::equal(*pair_bytes, bytes_of(pair)))
        return std::nullopt;
    const auto count = reader.u32();
    if (!count)
        return std::nullopt;
    std::map<MemberDigestMemo::Key, std::string> entries;
    // Each entry is 64 key bytes then 32 digest bytes. A count larger than the bytes left fails at
    // a take, and a repeated key keeps its first digest.
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto key = reader.take(std::tuple_size_v<MemberDigestMemo::Key>);
        const auto digest = reader.take(digest_length);
        if (!key || !digest || !is_digest(*digest))
            return std::nullopt;
        MemberDigestMemo::Key k{};
        std::ranges::copy(*key, k.begin());
        entries.emplace(k, std::string(digest->begin(), digest->end()));
    }
    // Trailing bytes after the last entry also reject the whole file.
    if (!reader.done())
        return std::nullopt;
    return entries;
}

// The map iterates in key order, so the same entries always produce the same bytes.
std::vector<std::uint8_t> encode(const std::map<MemberDigestMemo::Key, std::string>& entries,
                                 std::string_view pair) {
    std::vector<std::uint8_t> out(magic.begin(), magic.end());
    put_u32(out, version);
    put_u32(out, static_cast<std::uint32_t>(pair.size()));
    out.insert(out.end(), pair.begin(), pair.end());
    put_u32(out, static_cast<std::uint32_t>(entries.size()));
    for (const auto& [key, digest] : entries) {
        out.insert(out.end(), key.begin(), key.end());
        out.insert(out.end(), digest.begin(), digest.end());
    }
    if (const auto checksum = blake2b({out}))
        out.insert(out.end(), checksum->begin(), checksum->end());
    else
        out.clear(); // unreadable: ignored when loaded
    return out;
}

// The pair's identity in the cache: its header's absolute path, however the walk spelled it.
std::string pair_identity(const fs::path& hed) {
    // If absolute fails the path comes back empty, and the path as given is used instead.
    // lexically_normal turns "a/./b/../x.hed" into "a/x.hed".
    std::error_code ignored;
    auto absolute = fs::absolute(hed, ignored);
    return utf8_of((absolute.empty() ? hed : absolute).lexically_normal());
}

} // namespace

std::optional<MemberDigestMemo::Key>
MemberDigestMemo::key_of(const archive::EntryRecord& record, std::span<const std::uint8_t> stored) {
    // One byte for the packed flag, then four bytes of length, then the stored bytes. A packed
    // member of length 1000 starts 01 E8 03 00 00. The fixed widths keep the boundary between
    // fields unambiguous.
    std::vector<std::uint8_t> fields{static_cast<std::uint8_t>(record.packed ? 1 : 0)};
    put_u32(fields, record.unpacked_length);
    return blake2b({fields, stored});
}

fs::path MemberDigestMemo::file_of(const fs::path& directory, const fs::path& hed) {
    const auto hash = blake2b({bytes_of(pair_identity(hed))});
    std::string name;
    for (std::size_t i = 0; hash && i < 8; ++i) {
        // The first 8 hash bytes become 16 hex characters, high nibble first: byte 0xA7 gives
        // "a7".
        name.push_back(lower_hex_digits[(*hash)[i] >> 4]);
        name.push_back(lower_hex_digits[(*hash)[i] & 0x0f]);
    }
    return directory / (name + ".memo");
}

MemberDigestMemo::MemberDigestMemo(fs::path directory, const fs::path& hed)
    : file_(file_of(directory, hed)), pair_(pair_identity(hed)) {
    // A missing, unreadable or rejected file leaves loaded_ empty, so every member is unpacked and
    // remembered afresh.
    if (const auto bytes = filesys::read_whole_file(file_)) {
        if (auto entries = decode(*bytes, pair_))
            loaded_ = *std::move(entries);
    }
}

// Looks in used_ first, then in loaded_. A hit from loaded_ is copied into used_ so that save
// keeps it.
std::optional<std::string> MemberDigestMemo::find(const Key& key) {
    std::lock_guard lock(mutex_);
    if (const auto known = used_.find(key); known != used_.end())
        return known->second;
    const auto found = loaded_.find(key);
    if (found == loaded_.end())
        return std::nullopt;
    used_.insert(*found);
    return found->second;
}

void MemberDigestMemo::remember(const Key& key, std::string_view digest) {
    std::lock_guard lock(mutex_);
    used_.insert_or_assign(key, std::string(digest));
}

void MemberDigestMemo::save() const {
    std::lock_guard lock(mutex_);
    // This compares whole maps. If 3 entries were loaded but only 2 were found this walk, the maps
    // differ and the file is rewritten with 2.
    if (used_ == loaded_)
        return;
    std::error_code ignored;
    // A directory that cannot be created makes the write fail, and that failure is discarded too.
    fs::create_directories(file_.parent_path(), ignored);
    (void)filesys::write_file_atomically(file_, encode(used_, pair_));
}

MemberDigestMemos::MemberDigestMemos(std::optional<fs::path> directory)
    : directory_(std::move(directory)) {}

MemberDigestMemo* MemberDigestMemos::of(const archive::ArchivePaths& pair) {
    // With no directory the result is null, and member_digest then unpacks every member.
    if (!directory_)
        return nullptr;
    std::lock_guard lock(mutex_);
    // operator[] creates an empty slot that is filled under the same lock. The pointer stays valid
    // for as long as the map holds it.
    auto& memo = memos_[pair.hed];
    if (!memo)
        memo = std::make_unique<MemberDigestMemo>(*directory_, pair.hed);
    return memo.get();
}

void MemberDigestMemos::save_all() const {
    std::lock_guard lock(mutex_);
    for (const auto& [hed, memo] : memos_)
        memo->save();
}

} // namespace qel
