#include "files/name_rule.hpp"

#include "files/utf8_path.hpp"
#include "server_layout.hpp"
#include "text/ascii.hpp"

#include <algorithm>
#include <qel/filesys/unique_name.hpp>
#include <utf8.h>
#include <vector>

namespace qel {
namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// Windows opens the device instead of a file for these, whatever follows the first dot and
// whatever the letter case; spaces before the dot are ignored too.
bool is_device_name(std::string_view part) {
    auto base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
        if (equals_ignoring_ascii_case(base, device))
            return true;
    if (base.size() < 4 || !(equals_ignoring_ascii_case(base.substr(0, 3), "COM") ||
                             equals_ignoring_ascii_case(base.substr(0, 3), "LPT")))
        return false;
    const auto number = base.substr(3);
    if (number.size() == 1)
        return number[0] >= '1' && number[0] <= '9';
    // The superscript digits one, two and three, which Windows takes as 1, 2 and 3.
    for (std::string_view superscript : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
        if (number == superscript)
            return true;
    return false;
}

std::optional<std::string_view> part_refusal(std::string_view part) {
    if (part.find(':') != std::string_view::npos)
        return "the name holds \":\", which names a drive or a stream on Windows";
    if (part == "." || part == "..")
        return std::nullopt;
    if (!part.empty() && (part.back() == '.' || part.back() == ' '))
        return "a part of the name ends in a dot or a space, which Windows drops";
    if (is_device_name(part))
        return "a part of the name is a Windows device name";
    if (is_launcher_own_name(part))
        return "a part of the name is one of the launcher's own files";
    return std::nullopt;
}

// The path's elements after lexical normalisation, without the empty one a trailing separator
// leaves and without a lone ".".
std::vector<std::filesystem::path> normal_elements(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> elements;
    for (const auto& element : path.lexically_normal())
        if (!element.empty() && element != ".")
            elements.push_back(element);
    return elements;
}

enum class Depth { AtOrBelow, StrictlyBelow };

bool lies_below(const std::filesystem::path& joined, const std::filesystem::path& base,
                Depth depth) {
    if (joined.root_name() != base.root_name())
        return false;
    const auto below = normal_elements(joined);
    const auto top = normal_elements(base);
    if (below.size() < top.size() || !std::equal(top.begin(), top.end(), below.begin()))
        return false;
    if (depth == Depth::StrictlyBelow && below.size() == top.size())
        return false;
    return std::find(below.begin() + static_cast<std::ptrdiff_t>(top.size()), below.end(),
                     std::filesystem::path("..")) == below.end();
}

std::optional<std::filesystem::path> joined_below(const std::filesystem::path& base,
                                                  std::string_view name, Depth depth) {
    if (!is_enclosed_name(name))
        return std::nullopt;
    auto joined = join_relative_utf8(base, name);
    // A second line of defence: whatever a part turned out to mean to the platform's path rules,
    // the result stays on the same drive and below the base.
    if (!lies_below(joined, base, depth))
        return std::nullopt;
    return joined;
}

} // namespace

bool is_launcher_own_name(std::string_view part) {
    for (std::string_view own : {layout::installation_lock, layout::release_record,
                                 layout::base_game_partial, layout::base_game_validator})
        if (equals_ignoring_ascii_case(part, own))
            return true;
    if (filesys::has_unique_name_prefix(part))
        return true;
    const auto dot = part.rfind('.');
    return dot != std::string_view::npos &&
           equals_ignoring_ascii_case(part.substr(dot + 1), layout::update_extension);
}

std::optional<std::string_view> name_refusal(std::string_view name) {
    if (name.empty())
        return "the name is empty";
    // Strict: no overlong forms, no surrogates, nothing beyond U+10FFFF. Windows could not
    // convert anything else to a path.
    if (!utf8::is_valid(name.begin(), name.end()))
        return "the name is not UTF-8 text";
    for (char c : name)
        if (is_control(c))
            return "the name holds a control character";
    // A root, or two leading separators naming a share or a device (\\server\x, \\?\C:).
    if (!name.empty() && is_separator(name.front()))
        return "the name begins with a separator";
    long depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = start;
        while (end < name.size() && !is_separator(name[end]))
            ++end;
        auto part = name.substr(start, end - start);
        if (auto refused = part_refusal(part))
            return refused;
        if (part == "..") {
            if (--depth < 0)
                return "the name climbs above its directory";
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> enclosed_path(const std::filesystem::path& base,
                                                   std::string_view name) {
    return joined_below(base, name, Depth::AtOrBelow);
}

std::optional<std::filesystem::path> enclosed_file_path(const std::filesystem::path& base,
                                                        std::string_view name) {
    return joined_below(base, name, Depth::StrictlyBelow);
}

} // namespace qel
