/*
 * Decodes the embedded background PNG into 8-bit RGBA with a private copy of stb_image. decode_png
 * returns the decoder's failure text, decoded_or_stop logs that text and aborts, and
 * background_picture hands it the built-in resource.
 */
#include "ui/background.hpp"

#include "qel/resources/background_png.hpp"

#include <cstdlib>
#include <memory>

// Our own copy of the PNG decoder with internal linkage: the stb library that the GUI links
// may carry the same functions, and only PNG is needed here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace qel::ui {

std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> png) {
    int width = 0, height = 0, channels = 0;
    // The final 4 makes stb return four channels whatever the file holds, so channels only reports
    // the file's own count. The unique_ptr releases the buffer with stbi_image_free on every path.
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels,
                              4),
        &stbi_image_free);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        // stb may have no reason recorded; a fixed text is used then.
        return std::unexpected(std::string(reason ? reason : "unknown decoder error"));
    }
    Image image{width, height, {}};
    // Four bytes per pixel, widened to size_t before multiplying: a 600 by 400 picture copies
    // 960000 bytes.
    image.rgba.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * height * 4);
    return image;
}

Image decoded_or_stop(std::span<const std::uint8_t> png, const Console& console) {
    auto image = decode_png(png);
    if (!image) {
        console.error_line("Background texture should be valid: " + image.error());
        std::abort();
    }
    return *std::move(image);
}

Image background_picture(const Console& console) {
    return decoded_or_stop(resources::background_png(), console);
}

} // namespace qel::ui
