#pragma once
// The window's fonts: Noto Sans at each size the window uses, with Symbola merged in at the
// close button's size for the cross mark. Both are built into the program.

struct ImFont;
struct ImFontAtlas;

namespace qel::ui {

struct Fonts {
    ImFont* title = nullptr;   // 38
    ImFont* close = nullptr;   // 36, with the cross mark
    ImFont* button = nullptr;  // 32: links and status text
    ImFont* version = nullptr; // 16
    ImFont* action = nullptr;  // 60
};

// Adds the fonts to `atlas`; the atlas keeps pointing at the built-in font data.
Fonts add_fonts(ImFontAtlas& atlas);

} // namespace qel::ui
