#include "files/name_rule.hpp"

namespace qel {
namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

bool is_enclosed_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos)
        return false;
    // A root, or two leading separators naming a share or a device (\\server\x, \\?\C:).
    if (!name.empty() && is_separator(name.front()))
        return false;
    // A drive prefix: "C:" with or without a separator after it.
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':')
        return false;
    long depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = start;
        while (end < name.size() && !is_separator(name[end]))
            ++end;
        auto component = name.substr(start, end - start);
        if (component == "..") {
            if (--depth < 0)
                return false;
        } else if (!component.empty() && component != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

} // namespace qel
