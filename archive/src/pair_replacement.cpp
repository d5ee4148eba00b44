#include "qel/archive/pair_replacement.hpp"

#include <charconv>
#include <optional>
#include <qel/filesys/name_case.hpp>
#include <qel/filesys/operations.hpp>
#include <qel/filesys/unique_name.hpp>
#include <qel/filesys/whole_file.hpp>
#include <string>
#include <string_view>
#include <system_error>

namespace qel::archive {
namespace {

namespace fs = std::filesystem;

// Version 2 adds the sizes of the data file set aside and of the new one; markers of version 1,
// which a launcher before it may have left, are still settled.
constexpr std::string_view format_line = "qel-pair-replacement 2\n";
constexpr std::string_view format_line_v1 = "qel-pair-replacement 1\n";

enum class Spelling { AsSystemCompares, Exact };

// FNV-1a over the name's code units: a fixed-length stand-in for a name of any length. Taken
// from the name as the system compares names, so that a pair opened in another letter case on
// Windows finds its marker; Exact is how version 1 took it.
std::string name_hash(const fs::path& path, Spelling spelling = Spelling::AsSystemCompares) {
    const auto native = spelling == Spelling::Exact ? path.filename().native()
                                                    : filesys::case_folded(path.filename());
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

fs::path marker_path(const ArchivePaths& pair, Spelling spelling = Spelling::AsSystemCompares) {
    return pair.hed.parent_path() / (".qel-" + name_hash(pair.hed, spelling) + ".compact");
}

fs::path aside_path(const ArchivePaths& pair, Spelling spelling = Spelling::AsSystemCompares) {
    return pair.dat.parent_path() / (".qel-" + name_hash(pair.hed, spelling) + ".old");
}

using DataSizes = PairReplacement::DataSizes;

// What a marker says: the new pair's temporary names and its header, and the data files' sizes
// (none in a marker of version 1).
struct Plan {
    std::string data_hash;
    std::string new_header_name;
    std::string new_data_name;
    std::optional<DataSizes> sizes;
    std::vector<std::uint8_t> header;
};

std::vector<std::uint8_t> encode(const ArchivePaths& pair, const ArchivePaths& replacement,
                                 const DataSizes& sizes, std::span<const std::uint8_t> header) {
    std::string text(format_line);
    text += "data " + name_hash(pair.dat) + "\n";
    text += "new-header " + replacement.hed.filename().string() + "\n";
    text += "new-data " + replacement.dat.filename().string() + "\n";
    text += "old-data-size " + (sizes.old_data ? std::to_string(*sizes.old_data) : "none") + "\n";
    text += "new-data-size " + std::to_string(sizes.new_data) + "\n";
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
    auto number = [](std::optional<std::string_view> text) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        if (!text || text->empty())
            return std::nullopt;
        const auto* end = text->data() + text->size();
        if (auto [stop, error] = std::from_chars(text->data(), end, value);
            error != std::errc() || stop != end)
            return std::nullopt;
        return value;
    };
    const bool version_1 = rest.starts_with(format_line_v1);
    if (!version_1 && !rest.starts_with(format_line))
        return std::nullopt;
    rest.remove_prefix(format_line.size());
    const auto data = field("data");
    const auto new_header = field("new-header");
    const auto new_data = field("new-data");
    if (!data || !new_header || !new_data || !filesys::is_unique_name(*new_header) ||
        !filesys::is_unique_name(*new_data))
        return std::nullopt;
    std::optional<DataSizes> sizes;
    if (!version_1) {
        const auto old_size_text = field("old-data-size");
        const auto new_size = number(field("new-data-size"));
        const auto old_size = old_size_text == "none" ? std::nullopt : number(old_size_text);
        if (!old_size_text || !new_size || (!old_size && old_size_text != "none"))
            return std::nullopt;
        sizes = DataSizes{old_size, *new_size};
    }
    const auto length = number(field("header"));
    if (!length || *length != rest.size())
        return std::nullopt;
    return Plan{std::string(*data), std::string(*new_header), std::string(*new_data), sizes,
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

// The size of the file at `path`, or nothing when there is none or it cannot be told.
std::optional<std::uint64_t> size_of(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error)
        return std::nullopt;
    return size;
}

} // namespace

std::expected<PairReplacement, ArchiveError>
PairReplacement::begin(const ArchivePaths& pair, const ArchivePaths& replacement,
                       std::span<const std::uint8_t> new_header) {
    // A marker already there still guards an interrupted replacement: settle that one first.
    if (auto recovered = recover_pair_replacement(pair); !recovered)
        return std::unexpected(recovered.error());
    const auto marker = marker_path(pair);
    const auto old_present = is_present(pair.dat);
    const auto new_size = size_of(replacement.dat);
    if (!old_present || !new_size)
        return std::unexpected(ArchiveError::TempFileCreateError);
    DataSizes sizes{std::nullopt, *new_size};
    if (*old_present) {
        sizes.old_data = size_of(pair.dat);
        if (!sizes.old_data)
            return std::unexpected(ArchiveError::TempFileCreateError);
    }
    if (!filesys::write_file_atomically(marker, encode(pair, replacement, sizes, new_header)))
        return std::unexpected(ArchiveError::TempFileCreateError);
    settle(marker);
    return PairReplacement(pair, replacement, {marker, aside_path(pair)}, sizes);
}

std::expected<void, ArchiveError> PairReplacement::move_old_data_aside() {
    const auto present = is_present(pair_.dat);
    if (!present)
        return std::unexpected(ArchiveError::DATWriteError);
    if (*present && !filesys::rename_over(pair_.dat, own_.aside))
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
    if (!remove_if_present(own_.marker))
        return std::unexpected(ArchiveError::HEDWriteError);
    remove_if_present(own_.aside);
    if (!replacement_.hed.empty()) {
        remove_if_present(replacement_.hed);
        remove_if_present(replacement_.dat);
    }
    return {};
}

std::expected<bool, ArchiveError> PairReplacement::aside_is_ours() const {
    const auto set_aside = is_present(own_.aside);
    if (!set_aside)
        return std::unexpected(ArchiveError::DATWriteError);
    if (!*set_aside || !sizes_)
        return *set_aside;
    // Ours has the old data file's size, and the data file in place is then none or the new
    // one; while the old data file is still in place, what lies aside is stale.
    const auto data_present = is_present(pair_.dat);
    if (!data_present)
        return std::unexpected(ArchiveError::DATWriteError);
    return sizes_->old_data && size_of(own_.aside) == sizes_->old_data &&
           (!*data_present || size_of(pair_.dat) == sizes_->new_data);
}

std::expected<void, ArchiveError> PairReplacement::undo() {
    const auto ours = aside_is_ours();
    if (!ours)
        return std::unexpected(ours.error());
    if (*ours && !filesys::rename_over(own_.aside, pair_.dat))
        return std::unexpected(ArchiveError::DATWriteError);
    // A stale one beside the data file still in place is a leftover.
    std::error_code error;
    if (!*ours && fs::exists(pair_.dat, error))
        remove_if_present(own_.aside);
    settle(pair_.dat);
    if (!replacement_.hed.empty()) {
        remove_if_present(replacement_.hed);
        remove_if_present(replacement_.dat);
    }
    if (!remove_if_present(own_.marker))
        return std::unexpected(ArchiveError::HEDWriteError);
    return {};
}

namespace {

// The pair's marker and set-aside file, as named now or, where that differs, as named before
// names were taken in lower case on Windows (a marker an older launcher left); nothing when
// neither marker is there, HEDReadError when that cannot be told.
std::expected<std::optional<PairReplacement::OwnFiles>, ArchiveError>
find_marker(const ArchivePaths& pair) {
    for (const auto spelling : {Spelling::AsSystemCompares, Spelling::Exact}) {
        const auto marker = marker_path(pair, spelling);
        if (spelling == Spelling::Exact && marker == marker_path(pair))
            break;
        const auto has_marker = is_present(marker);
        if (!has_marker)
            return std::unexpected(ArchiveError::HEDReadError);
        if (*has_marker)
            return PairReplacement::OwnFiles{marker, aside_path(pair, spelling)};
    }
    return std::nullopt;
}

} // namespace

std::expected<bool, ArchiveError> replacement_pending(const ArchivePaths& pair) {
    const auto found = find_marker(pair);
    if (!found)
        return std::unexpected(found.error());
    return found->has_value();
}

std::expected<void, ArchiveError> recover_pair_replacement(const ArchivePaths& pair) {
    const auto found = find_marker(pair);
    if (!found)
        return std::unexpected(found.error());
    if (!*found) {
        // Left by a finished replacement, if at all.
        remove_if_present(aside_path(pair));
        remove_if_present(aside_path(pair, Spelling::Exact));
        return {};
    }
    const auto own = **found;
    const auto bytes = filesys::read_whole_file(own.marker);
    if (!bytes)
        return std::unexpected(ArchiveError::HEDReadError);
    const auto plan = decode(*bytes);
    // A marker of another pair whose header name has the same hash: not ours to settle.
    if (plan && plan->data_hash != name_hash(pair.dat) &&
        plan->data_hash != name_hash(pair.dat, Spelling::Exact))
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
    PairReplacement replacing(pair, replacement, own,
                              plan ? plan->sizes : std::optional<DataSizes>());
    return is_new ? replacing.finish() : replacing.undo();
}

} // namespace qel::archive
