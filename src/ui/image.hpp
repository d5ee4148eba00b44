#pragma once
// An 8-bit RGBA picture in memory, rows top to bottom.

#include "ui/window_state.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel::ui {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    Rgba at(int x, int y) const {
        const auto* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

} // namespace qel::ui
