#pragma once
// The background picture built into the launcher.

#include "messages/console.hpp"
#include "ui/image.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace qel::ui {

// Decodes a PNG into 8-bit RGBA; the error is the decoder's text.
std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> png);

// The embedded picture. It is part of the program, so a picture that does not decode stops
// the program with "Background texture should be valid: " and the decoder's text.
Image background_picture(const Console& console);
Image decoded_or_stop(std::span<const std::uint8_t> png, const Console& console);

} // namespace qel::ui
