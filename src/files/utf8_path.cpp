/*
 * Converts between std::filesystem paths and UTF-8 text: it builds a path from a UTF-8 name,
 * renders a path as UTF-8 (optionally quoted and escaped for messages), and appends a relative
 * UTF-8 name split on either slash. quoted_utf8 builds on utf8_of, and join_relative_utf8 builds
 * each component with path_from_utf8.
 */
#include "files/utf8_path.hpp"

#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <utf8.h>

namespace qel {

std::filesystem::path path_from_utf8(std::string_view name) {
    // Going through std::u8string makes the path read the bytes as UTF-8 regardless of the current
    // locale and convert them to the native encoding.
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
    if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>) {
        // A Windows name may hold unpaired UTF-16 surrogates, which u8string() throws on:
        // those become U+FFFD here, for a path is only being shown.
        const auto& wide = path.native();
        std::string text;
        auto out = std::back_inserter(text);
        for (std::size_t i = 0; i < wide.size(); ++i) {
            auto unit = static_cast<std::uint32_t>(wide[i]) & 0xFFFF;
            std::uint32_t code_point = unit;
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
                auto next = static_cast<std::uint32_t>(wide[i + 1]) & 0xFFFF;
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    // A high unit followed by a low one makes one code point, and the low unit is
                    // then skipped: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    code_point = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
                    ++i;
                }
            }
            if (code_point >= 0xD800 && code_point <= 0xDFFF)
                code_point = 0xFFFD;
            out = utf8::append(code_point, out);
        }
        return text;
    } else {
        auto text = path.u8string();
        return std::string(text.begin(), text.end());
    }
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
    // The <= lets the part after the last separator, or the whole text when there is none, be
    // appended. Empty parts from doubled, leading or trailing separators are skipped, so "a//b\c/"
    // adds a, b and c, and an empty text returns base.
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
