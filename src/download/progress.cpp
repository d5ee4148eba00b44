#include "download/download.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace qel {

std::string format_size(std::uint64_t bytes) {
    if (bytes <= 1024)
        return std::to_string(bytes) + " B";
    static constexpr std::array<const char*, 6> units{"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::size_t unit = 0; // units[unit] stands for 2^(10 * (unit + 1))
    while (unit + 1 < units.size() && bytes > (std::uint64_t{1} << (10 * (unit + 2))))
        ++unit;
    double value = static_cast<double>(bytes) *
                   (1.0 / static_cast<double>(std::uint64_t{1} << (10 * (unit + 1))));
    // Rounded exactly, ties to even, the same on every platform (no C library printf involved).
    std::array<char, 32> text{};
    auto end =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 2)
            .ptr;
    return std::string(text.data(), end) + " " + units[unit];
}

WorkerEvent::Progress download_progress_event(std::string_view label, std::uint64_t received,
                                              std::optional<std::uint64_t> announced) {
    std::string text = "Downloading " + std::string(label) + " (" + format_size(received);
    float fraction = 1.0f;
    if (announced) {
        text += " / " + format_size(*announced);
        // More bytes than a length of 0 announced is past the end all the same.
        if (*announced > 0)
            fraction =
                static_cast<float>(std::min(received, *announced)) / static_cast<float>(*announced);
    }
    return {text + ")", fraction};
}

} // namespace qel
