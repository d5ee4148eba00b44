#pragma once
// The launcher's widgets, drawn with Dear ImGui's draw lists on absolute rectangles:
// RoundedButton (the action button), StatusBar, the frameless link and close buttons, and the
// pieces they share. Each call registers its hit area and paints it in call order. Rectangles are
// in window pixels; `scale` maps the widgets' own logical lengths (radii, outlines, font sizes,
// spacing) to them.

#include "ui/layout.hpp"
#include "ui/theme.hpp"
#include "ui/window_state.hpp"

#include <imgui.h>
#include <string_view>

namespace qel::ui {

inline ImU32 to_imgui(Rgba c) {
    return IM_COL32(c.r, c.g, c.b, c.a);
}
inline ImVec2 top_left(const Rect& r) {
    return {r.x0, r.y0};
}
inline ImVec2 bottom_right(const Rect& r) {
    return {r.x1, r.y1};
}
// A line's width at `scale`, in whole pixels so that it stays crisp.
float line_width(float logical_width, float scale);

enum class Interaction { Idle, Hovered, Pressed };

struct HitResult {
    bool clicked = false; // released over the area after a press on it
    Interaction interaction = Interaction::Idle;
};

// An invisible area that takes left clicks. Areas registered earlier win where they overlap.
HitResult hit_area(const char* id, const Rect& rect);

const WidgetLook& look_for(Interaction interaction);

// Text of `font` at `size` centred on `centre`.
void draw_centred_text(ImDrawList& draw, ImFont* font, float size, ImVec2 centre, Rgba colour,
                       std::string_view text);

// The action button: a standard button with the corner radius 25 in every state. A button that
// takes no clicks (WAIT) registers no hit area and always has the no-clicks look.
bool rounded_button(ImDrawList& draw, const char* id, std::string_view caption, const Rect& rect,
                    bool takes_clicks, ImFont* font, float scale = 1.0f);

// A progress bar of fixed height with a fill never narrower than its height, and the status text
// on one line, clipped to the bar.
void status_bar(ImDrawList& draw, const Rect& rect, const Status& status, ImFont* font,
                float scale = 1.0f);

// A button with a transparent fill: only its caption shows until the pointer is over it.
bool link_button(ImDrawList& draw, const char* id, std::string_view caption, const Rect& rect,
                 ImFont* font, float scale = 1.0f);

// The keyboard focus frame around a control's rectangle with corner radius `rounding` (both in
// window pixels).
void focus_frame(ImDrawList& draw, const Rect& rect, float rounding, float scale);

// Size in window pixels of a standard button for `caption` in `font` at the logical `size`.
ImVec2 button_size(ImFont* font, float size, std::string_view caption, float scale = 1.0f);

} // namespace qel::ui
