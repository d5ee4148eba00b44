#pragma once
// The window's fonts: Noto Sans at each size the window uses, with Symbola merged in at the
// close button's size for the cross mark. Both are built into the program.

struct ImFont;
struct ImFontAtlas;

namespace qel::ui {

struct Fonts {
    // Sizes in logical pixels.
    ImFont* title = nullptr;   // 38
    ImFont* close = nullptr;   // 36, with the cross mark
    ImFont* button = nullptr;  // 32: links and status text
    ImFont* version = nullptr; // 16
    ImFont* action = nullptr;  // 60
};

// Adds the fonts to `atlas`, rendered at their sizes times `scale` so that scaled text stays
// crisp; the atlas keeps pointing at the built-in font data.
Fonts add_fonts(ImFontAtlas& atlas, float scale = 1.0f);

} // namespace qel::ui
