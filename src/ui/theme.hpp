#pragma once
// The window's look: the dark theme's values and the colours, sizes and texts of the launcher's
// own widgets. Plain constants, so the drawing code and the pixel tests agree on them.

#include "ui/window_state.hpp"

#include <string_view>

namespace qel::ui {

inline constexpr std::string_view window_title = "Vondrel QEL Launcher";
// In logical pixels, as every length here.
inline constexpr int window_width = 1000;
inline constexpr int window_height = 600;
inline constexpr float title_bar_height = 40.0f;

inline constexpr Rgba window_fill{27, 27, 27, 255};
inline constexpr Rgba text_colour{140, 140, 140, 255};
inline constexpr Rgba clear_colour{0, 0, 0, 0};

// How an interactive widget looks in one of its states.
struct WidgetLook {
    Rgba fill;
    float outline_width;
    Rgba outline;
    Rgba text;
    float rounding;
    // Hovered and pressed widgets grow by this much on every side.
    float expansion;
};

inline constexpr WidgetLook idle_look{{60, 60, 60, 255},    0.0f, {0, 0, 0, 0},
                                      {180, 180, 180, 255}, 2.0f, 0.0f};
inline constexpr WidgetLook hovered_look{{70, 70, 70, 255},    1.0f, {150, 150, 150, 255},
                                         {240, 240, 240, 255}, 3.0f, 1.0f};
inline constexpr WidgetLook pressed_look{{55, 55, 55, 255},    1.0f, {255, 255, 255, 255},
                                         {255, 255, 255, 255}, 2.0f, 1.0f};
inline constexpr WidgetLook no_clicks_look{{27, 27, 27, 255},    1.0f, {60, 60, 60, 255},
                                           {140, 140, 140, 255}, 2.0f, 0.0f};

inline constexpr float item_spacing_x = 8.0f;
inline constexpr float item_spacing_y = 3.0f;
inline constexpr float button_padding_x = 4.0f;
inline constexpr float button_padding_y = 1.0f;
inline constexpr float min_button_height = 18.0f;
inline constexpr float separator_width = 6.0f;

// Font sizes by area.
inline constexpr float title_font_size = title_bar_height - 2.0f;
inline constexpr float close_glyph_size = title_bar_height - 4.0f;
inline constexpr float link_font_size = 32.0f;
inline constexpr float version_font_size = 16.0f;
inline constexpr float status_font_size = 32.0f;
inline constexpr float action_font_size = 60.0f;

inline constexpr std::string_view close_glyph = "\xE2\x9D\x8C"; // U+274C CROSS MARK

// The keyboard focus frame: the theme's navigation highlight, a little outside the control.
inline constexpr Rgba focus_frame_colour{66, 150, 250, 255};
inline constexpr float focus_frame_gap = 3.0f;
inline constexpr float focus_frame_width = 2.0f;

inline constexpr float panel_rounding = 25.0f;
inline constexpr Rgba status_panel_fill{220, 220, 220, 255};
inline constexpr Rgba status_bar_track{160, 160, 160, 255};
inline constexpr Rgba links_separator{160, 160, 160, 255};
inline constexpr float status_bar_height = 72.0f;

struct StatusLook {
    Rgba bar_fill;
    Rgba text;
};

inline constexpr StatusLook status_look(StatusKind kind) {
    switch (kind) {
    case StatusKind::Progress:
        return {{78, 128, 78, 255}, {255, 255, 255, 255}};
    case StatusKind::Plain:
        return {{240, 208, 144, 255}, {96, 96, 96, 255}};
    case StatusKind::Error:
        return {{208, 128, 128, 255}, {255, 255, 255, 255}};
    }
    return {{240, 208, 144, 255}, {96, 96, 96, 255}};
}

} // namespace qel::ui
