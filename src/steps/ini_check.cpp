/*
 * Makes sure the game's ini file holds the check section: the file is read whole, decoded to UTF-8
 * whatever its byte-order mark, and rewritten atomically with the block appended only when the
 * marker is absent.
 */
#include "steps/ini_check.hpp"

#include "server_layout.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <qel/filesys/whole_file.hpp>
#include <utf8.h>

namespace qel {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Reads 16-bit units in the given byte order; a high surrogate followed by a low one becomes one
// code point, for example 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
std::string decode_utf16(std::span<const std::uint8_t> bytes, bool big_endian) {
    auto unit_at = [&](std::size_t i) -> char16_t {
        auto first = bytes[2 * i], second = bytes[2 * i + 1];
        return static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
    };
    const std::size_t units = bytes.size() / 2;
    std::string text;
    auto out = std::back_inserter(text);
    for (std::size_t i = 0; i < units; ++i) {
        char32_t unit = unit_at(i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            char32_t next = unit_at(i + 1);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out = utf8::append(
                    static_cast<std::uint32_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00)),
                    out);
                ++i;
                continue;
            }
        }
        // A surrogate left unpaired, high or low, becomes U+FFFD.
        if (unit >= 0xD800 && unit <= 0xDFFF)
            unit = replacement_character;
        out = utf8::append(static_cast<std::uint32_t>(unit), out);
    }
    // An odd trailing byte becomes one more U+FFFD.
    if (bytes.size() % 2 != 0)
        out = utf8::append(static_cast<std::uint32_t>(replacement_character), out);
    return text;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> mark) {
    return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
}

} // namespace

// The two UTF-16 marks are tested before the UTF-8 one; only the mark's bytes are dropped before
// decoding.
std::string decode_text(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, {0xFF, 0xFE}))
        return decode_utf16(bytes.subspan(2), false);
    if (starts_with(bytes, {0xFE, 0xFF}))
        return decode_utf16(bytes.subspan(2), true);
    if (starts_with(bytes, {0xEF, 0xBB, 0xBF}))
        bytes = bytes.subspan(3);
    std::string text;
    utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(text),
                          static_cast<std::uint32_t>(replacement_character));
    return text;
}

std::expected<void, std::error_code> check_ini(const std::filesystem::path& install_dir) {
    const auto ini_path = install_dir / layout::game_ini;
    auto bytes = filesys::read_whole_file(ini_path);
    if (!bytes)
        return std::unexpected(bytes.error());
    auto text = decode_text(*bytes);
    // The marker may appear anywhere in the text for the file to count as checked.
    if (text.find(ini_marker) != std::string::npos)
        return {};
    text += ini_block;
    // The whole file is written back as the decoded UTF-8 text, so a UTF-16 file becomes UTF-8.
    return filesys::write_file_atomically(
        ini_path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace qel
