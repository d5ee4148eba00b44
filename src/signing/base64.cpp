/*
 * Converts between bytes and padded standard Base64, three bytes to four characters, using a table
 * built at compile time that maps each byte value to its 6-bit value or to not_base64.
 */
#include "signing/base64.hpp"

#include <algorithm>
#include <array>

namespace qel::signing {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int not_base64 = -1;

// Every entry starts as not_base64 and only the 64 alphabet characters get their index, so '=',
// whitespace and bytes above 127 all fail the lookup in base64_decode.
constexpr std::array<int, 256> make_values() {
    std::array<int, 256> values{};
    values.fill(not_base64);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return values;
}

constexpr auto values = make_values();

} // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Four characters per started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        // The bytes fill a 24-bit group from the top: the single byte 0x41 gives 0x410000, whose
        // two top sextets 16 and 16 are written below as "QQ==".
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (n > 1)
            group |= std::uint32_t{bytes[i + 1]} << 8;
        if (n > 2)
            group |= bytes[i + 2];
        text.push_back(alphabet[(group >> 18) & 63]);
        text.push_back(alphabet[(group >> 12) & 63]);
        text.push_back(n > 1 ? alphabet[(group >> 6) & 63] : '=');
        text.push_back(n > 2 ? alphabet[group & 63] : '=');
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // Padding is looked for only in the last group; an '=' anywhere earlier fails the alphabet
        // lookup.
        const bool last = i + 4 == text.size();
        std::size_t padding = 0;
        if (last && text[i + 3] == '=')
            padding = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            int value = 0;
            // Padded positions add zero bits: "QQ==" builds 0x410000, passes the zero-bits check
            // and yields the single byte 0x41.
            if (j < 4 - padding) {
                value = values[static_cast<unsigned char>(text[i + j])];
                if (value == not_base64)
                    return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // Bits below the last whole byte must be zero, or two texts would give the same bytes.
        if ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0))
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2)
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1)
            bytes.push_back(static_cast<std::uint8_t>(group));
    }
    return bytes;
}

} // namespace qel::signing
