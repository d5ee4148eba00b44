#include "qel/archive/pair_replacement.hpp"

#include <charconv>
#include <optional>
#include <qel/filesys/operations.hpp>
#include <qel/filesys/unique_name.hpp>
#include <qel/filesys/whole_file.hpp>
#include <string>
#include <string_view>
#include <system_error>

namespace qel::archive {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view format_line = "qel-pair-replacement 1\n";

// FNV-1a over the name's own code units: a fixed-length stand-in for a name of any length.
std::string name_hash(const fs::path& path) {
    const auto native = path.filename().native();
    const auto* bytes = reinterpret_cast<const unsigned char*>(native.data());
    std::uint64_t hash = 14695981039346656037u;
    for (std::size_t i = 0; i < native.size() * sizeof(native[0]); ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211u;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (auto it = text.rbegin(); it != text.rend(); ++it, hash >>= 4)
        *it = digits[hash & 0x0f];
    return text;
}

fs::path marker_path(const ArchivePaths& pair) {
    return pair.hed.parent_path() / (".qel-" + name_hash(pair.hed) + ".compact");
}

fs::path aside_path(const ArchivePaths& pair) {
    return pair.dat.parent_path() / (".qel-" + name_hash(pair.hed) + ".old");
}

// What a marker says: the new pair's temporary names and its header.
struct Plan {
    std::string data_hash;
    std::string new_header_name;
    std::string new_data_name;
    std::vector<std::uint8_t> header;
};

std::vector<std::uint8_t> encode(const ArchivePaths& pair, const ArchivePaths& replacement,
                                 std::span<const std::uint8_t> header) {
    std::string text(format_line);
    text += "data " + name_hash(pair.dat) + "\n";
    text += "new-header " + replacement.hed.filename().string() + "\n";
    text += "new-data " + replacement.dat.filename().string() + "\n";
    text += "header " + std::to_string(header.size()) + "\n";
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.insert(bytes.end(), header.begin(), header.end());
    return bytes;
}

// The marker as written by encode, or nothing. Only names of our own temporaries are accepted,
// so a damaged marker can never make recovery move or remove anything else.
std::optional<Plan> decode(std::span<const std::uint8_t> bytes) {
    std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto field = [&rest](std::string_view key) -> std::optional<std::string_view> {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos || !rest.starts_with(key) ||
            rest.substr(key.size(), 1) != " ")
            return std::nullopt;
        const auto value = rest.substr(key.size() + 1, end - key.size() - 1);
        rest.remove_prefix(end + 1);
        return value;
    };
    if (!rest.starts_with(format_line))
        return std::nullopt;
    rest.remove_prefix(format_line.size());
    const auto data = field("data");
    const auto new_header = field("new-header");
    const auto new_data = field("new-data");
    const auto length_text = field("header");
    if (!data || !new_header || !new_data || !length_text ||
        !filesys::is_unique_name(*new_header) || !filesys::is_unique_name(*new_data))
        return std::nullopt;
    std::size_t length = 0;
    const auto* end = length_text->data() + length_text->size();
    if (auto [stop, error] = std::from_chars(length_text->data(), end, length);
        error != std::errc() || stop != end || length != rest.size())
        return std::nullopt;
    return Plan{std::string(*data), std::string(*new_header), std::string(*new_data),
                std::vector<std::uint8_t>(rest.begin(), rest.end())};
}

// Whether `path` exists; nothing when that cannot be told.
std::optional<bool> is_present(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found)
        return false;
    if (error)
        return std::nullopt;
    return true;
}

// Each step reaches the disk before the next, so that a power cut cannot keep a later rename
// and lose an earlier one. Best effort: some file systems cannot sync a directory.
void settle(const fs::path& file) {
    (void)filesys::sync_directory(file.parent_path());
}

bool remove_if_present(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
    return !error;
}

} // namespace

std::expected<PairReplacement, ArchiveError>
PairReplacement::begin(const ArchivePaths& pair, const ArchivePaths& replacement,
                       std::span<const std::uint8_t> new_header) {
    // A marker already there still guards an interrupted replacement: settle that one first.
    if (auto recovered = recover_pair_replacement(pair); !recovered)
        return std::unexpected(recovered.error());
    const auto marker = marker_path(pair);
    if (!filesys::write_file_atomically(marker, encode(pair, replacement, new_header)))
        return std::unexpected(ArchiveError::TempFileCreateError);
    settle(marker);
    return PairReplacement(pair, replacement);
}

std::expected<void, ArchiveError> PairReplacement::move_old_data_aside() {
    const auto present = is_present(pair_.dat);
    if (!present)
        return std::unexpected(ArchiveError::DATWriteError);
    if (*present && !filesys::rename_over(pair_.dat, aside_path(pair_)))
        return std::unexpected(ArchiveError::DATWriteError);
    settle(pair_.dat);
    return {};
}

std::expected<void, ArchiveError> PairReplacement::move_new_data_in() {
    if (!filesys::rename_over(replacement_.dat, pair_.dat))
        return std::unexpected(ArchiveError::DATWriteError);
    settle(pair_.dat);
    return {};
}

std::expected<void, ArchiveError> PairReplacement::move_new_header_in() {
    if (!filesys::rename_over(replacement_.hed, pair_.hed))
        return std::unexpected(ArchiveError::HEDWriteError);
    settle(pair_.hed);
    return {};
}

std::expected<void, ArchiveError> PairReplacement::finish() {
    // The marker goes first: without it an old data file left aside is a mere leftover.
    if (!remove_if_present(marker_path(pair_)))
        return std::unexpected(ArchiveError::HEDWriteError);
    remove_if_present(aside_path(pair_));
    if (!replacement_.hed.empty()) {
        remove_if_present(replacement_.hed);
        remove_if_present(replacement_.dat);
    }
    return {};
}

std::expected<void, ArchiveError> PairReplacement::undo() {
    const auto aside = aside_path(pair_);
    const auto set_aside = is_present(aside);
    if (!set_aside)
        return std::unexpected(ArchiveError::DATWriteError);
    if (*set_aside && !filesys::rename_over(aside, pair_.dat))
        return std::unexpected(ArchiveError::DATWriteError);
    settle(pair_.dat);
    if (!replacement_.hed.empty()) {
        remove_if_present(replacement_.hed);
        remove_if_present(replacement_.dat);
    }
    if (!remove_if_present(marker_path(pair_)))
        return std::unexpected(ArchiveError::HEDWriteError);
    return {};
}

std::expected<bool, ArchiveError> replacement_pending(const ArchivePaths& pair) {
    const auto has_marker = is_present(marker_path(pair));
    if (!has_marker)
        return std::unexpected(ArchiveError::HEDReadError);
    return *has_marker;
}

std::expected<void, ArchiveError> recover_pair_replacement(const ArchivePaths& pair) {
    const auto marker = marker_path(pair);
    const auto has_marker = is_present(marker);
    if (!has_marker)
        return std::unexpected(ArchiveError::HEDReadError);
    if (!*has_marker) {
        remove_if_present(aside_path(pair)); // left by a finished replacement, if at all
        return {};
    }
    const auto bytes = filesys::read_whole_file(marker);
    if (!bytes)
        return std::unexpected(ArchiveError::HEDReadError);
    const auto plan = decode(*bytes);
    // A marker of another pair whose header name has the same hash: not ours to settle.
    if (plan && plan->data_hash != name_hash(pair.dat))
        return {};
    ArchivePaths replacement;
    bool is_new = false;
    if (plan) {
        replacement = {pair.hed.parent_path() / plan->new_header_name,
                       pair.dat.parent_path() / plan->new_data_name};
        const auto header = filesys::read_whole_file(pair.hed);
        if (!header && header.error() != std::errc::no_such_file_or_directory)
            return std::unexpected(ArchiveError::HEDReadError);
        const auto data_present = is_present(pair.dat);
        if (!data_present)
            return std::unexpected(ArchiveError::HEDReadError);
        is_new = header && *header == plan->header && *data_present;
    }
    // A damaged marker says nothing of the new pair: the old one is put back.
    PairReplacement replacing(pair, replacement);
    return is_new ? replacing.finish() : replacing.undo();
}

} // namespace qel::archive
