#include "files/utf8_path.hpp"

#include <string>

namespace qel {

std::filesystem::path path_from_utf8(std::string_view name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string quoted_utf8(const std::filesystem::path& path) {
    std::string text = "\"";
    for (char c : utf8_of(path)) {
        switch (c) {
        case '"':
            text += "\\\"";
            break;
        case '\\':
            text += "\\\\";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        default:
            text += c;
        }
    }
    return text + "\"";
}

std::filesystem::path join_relative_utf8(const std::filesystem::path& base,
                                         std::string_view relative) {
    auto path = base;
    std::size_t start = 0;
    while (start <= relative.size()) {
        auto end = relative.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = relative.size();
        if (end > start)
            path /= path_from_utf8(relative.substr(start, end - start));
        start = end + 1;
    }
    return path;
}

} // namespace qel
