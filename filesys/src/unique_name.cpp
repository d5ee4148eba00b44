/*
 * Makes and recognizes temporary names of the form ".qel-" plus 16 lowercase hex digits plus a
 * suffix. It creates a file under such a name, drawing again when the name is taken, and removes
 * such files left in a directory.
 */
#include "qel/filesys/unique_name.hpp"

#include "qel/filesys/operations.hpp"

#include <exception>
#include <random>
#include <vector>

namespace qel::filesys {
namespace {

constexpr std::string_view prefix = ".qel-";
constexpr std::size_t digit_count = 16;
constexpr std::string_view digits = "0123456789abcdef";
// 64 random bits make a clash unlikely; a taken name is never reused, only drawn again.
constexpr int attempts = 16;

} // namespace

std::string unique_name(std::string_view suffix) {
    std::random_device random;
    std::string name(prefix);
    // Two draws each supply eight hex digits from the low 32 bits, lowest nibble first. For
    // example, a draw of 0x1234abcd appends "dcba4321".
    for (std::size_t i = 0; i < digit_count; i += 8) {
        auto value = random();
        for (int j = 0; j < 8; ++j, value >>= 4)
            name.push_back(digits[value & 0x0f]);
    }
    name += suffix;
    return name;
}

bool is_unique_name(std::string_view name, std::string_view suffix) {
    // The length must match exactly, for example 5 + 16 + 8 = 29 characters with the suffix
    // ".compact".
    if (name.size() != prefix.size() + digit_count + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    const auto random_part = name.substr(prefix.size(), digit_count);
    return random_part.find_first_not_of(digits) == std::string_view::npos;
}

// Accepts the prefix and digits in either letter case, and only looks at the first 21 characters,
// so anything may follow them.
bool has_unique_name_prefix(std::string_view name) {
    if (name.size() < prefix.size() + digit_count)
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = name[i];
        // The prefix holds no uppercase letters, so lowering the name's letters is enough to
        // compare it.
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i])
            return false;
    }
    return name.substr(prefix.size(), digit_count).find_first_not_of("0123456789abcdefABCDEF") ==
           std::string_view::npos;
}

std::expected<UniqueFile, std::error_code>
create_unique_file(const std::filesystem::path& directory, std::string_view suffix) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        auto path = directory / unique_name(suffix);
        auto file = File::open(path, OpenMode::CreateNew);
        if (file)
            return UniqueFile{std::move(path), *std::move(file)};
        // Only a name clash draws again; any other open error is returned at once.
        if (file.error() != std::errc::file_exists)
            return std::unexpected(file.error());
    }
    // Reached when all 16 drawn names already existed.
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

void remove_leftover_temporaries(const std::filesystem::path& directory) {
    constexpr std::string_view marker_suffix = ".compact";
    const auto entries = list_directory(directory);
    // If the directory cannot be listed, nothing is removed and no error is reported.
    if (!entries)
        return;
    std::vector<std::filesystem::path> leftovers;
    for (const auto& entry : *entries) {
        // Our names are ASCII; any other name (even one the system cannot convert) is not ours.
        std::string name;
        // u8string throws when the name cannot be converted.
        try {
            const auto text = entry.name.u8string();
            name.assign(text.begin(), text.end());
        } catch (const std::exception&) {
            continue;
        }
        // Any file with the ".compact" suffix stops the sweep before anything is removed, because
        // removals are only collected until the whole listing has been checked.
        if (is_unique_name(name, marker_suffix))
            return;
        if (is_unique_name(name) && entry.regular_file)
            leftovers.push_back(directory / entry.name);
    }
    // Each failed removal is ignored, and the rest are still tried.
    std::error_code error;
    for (const auto& leftover : leftovers)
        std::filesystem::remove(leftover, error);
}

} // namespace qel::filesys
