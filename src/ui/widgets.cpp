/*
 * Implements the widgets on Dear ImGui: hit_area puts an invisible ImGui item at an absolute
 * screen position to sense the pointer, look_for turns its state into a WidgetLook, and the
 * painting helpers draw frames and text straight into the given draw list. Every widget gets its
 * rectangle already in window pixels and multiplies only its own lengths, such as fonts, radii and
 * outlines, by scale.
 */
#include "ui/widgets.hpp"

#include <algorithm>
#include <cmath>

namespace qel::ui {
namespace {

ImVec2 text_size(ImFont* font, float size, std::string_view text) {
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

// Strokes centred on the rectangle's edge, so an edge at a half pixel gives a crisp line.
void stroke_rect(ImDrawList& draw, const Rect& rect, float rounding, Rgba colour, float width) {
    draw.PathRect(top_left(rect), bottom_right(rect), rounding);
    draw.PathStroke(to_imgui(colour), ImDrawFlags_Closed, width);
}

void paint_frame(ImDrawList& draw, const Rect& rect, const WidgetLook& look, float rounding,
                 bool filled, float scale) {
    // The frame grows by the look's expansion in window pixels: a hovered widget at scale 2 grows
    // by 2 on every side.
    const Rect frame = rect.grown(look.expansion * scale);
    if (filled)
        draw.AddRectFilled(top_left(frame), bottom_right(frame), to_imgui(look.fill), rounding);
    if (look.outline_width > 0)
        stroke_rect(draw, frame, rounding, look.outline, line_width(look.outline_width, scale));
}

ImVec2 centre_of(const Rect& r) {
    return {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
}

} // namespace

// Rounded to whole pixels with a floor of one, so no outline vanishes: 1 at scale 1.25 gives 1, 2
// at 1.5 gives 3, 0.3 at 1 gives 1.
float line_width(float logical_width, float scale) {
    return std::max(1.0f, std::round(logical_width * scale));
}

HitResult hit_area(const char* id, const Rect& rect) {
    ImGui::SetCursorScreenPos(top_left(rect));
    HitResult result;
    result.clicked = ImGui::InvisibleButton(id, {rect.width(), rect.height()});
    // Active is tested before hovered, so a held press keeps the pressed look even after the
    // pointer leaves the area.
    if (ImGui::IsItemActive())
        result.interaction = Interaction::Pressed;
    else if (ImGui::IsItemHovered())
        result.interaction = Interaction::Hovered;
    return result;
}

const WidgetLook& look_for(Interaction interaction) {
    switch (interaction) {
    case Interaction::Idle:
        return idle_look;
    case Interaction::Hovered:
        return hovered_look;
    case Interaction::Pressed:
        return pressed_look;
    }
    return idle_look;
}

void draw_centred_text(ImDrawList& draw, ImFont* font, float size, ImVec2 centre, Rgba colour,
                       std::string_view text) {
    const ImVec2 extent = text_size(font, size, text);
    draw.AddText(font, size, {centre.x - extent.x / 2, centre.y - extent.y / 2}, to_imgui(colour),
                 text.data(), text.data() + text.size());
}

ImVec2 button_size(ImFont* font, float size, std::string_view caption, float scale) {
    const ImVec2 extent = text_size(font, size * scale, caption);
    // Padding is added to the measured text on both sides; the height never falls below the
    // minimum button height, both at scale.
    return {extent.x + 2 * button_padding_x * scale,
            std::max(min_button_height * scale, extent.y + 2 * button_padding_y * scale)};
}

bool rounded_button(ImDrawList& draw, const char* id, std::string_view caption, const Rect& rect,
                    bool takes_clicks, ImFont* font, float scale) {
    HitResult hit;
    const WidgetLook* look = &no_clicks_look;
    if (takes_clicks) {
        hit = hit_area(id, rect);
        look = &look_for(hit.interaction);
    } else {
        // Takes the same room, but senses nothing: no hover, no press, no click.
        ImGui::SetCursorScreenPos(top_left(rect));
        ImGui::Dummy({rect.width(), rect.height()});
    }
    paint_frame(draw, rect, *look, panel_rounding * scale, true, scale);
    draw_centred_text(draw, font, action_font_size * scale, centre_of(rect), look->text, caption);
    return hit.clicked;
}

void status_bar(ImDrawList& draw, const Rect& rect, const Status& status, ImFont* font,
                float scale) {
    const StatusLook look = status_look(status.kind);
    const float progress = status.drawn_progress();
    const float rounding = panel_rounding * scale;
    draw.AddRectFilled(top_left(rect), bottom_right(rect), to_imgui(status_bar_track), rounding);
    // The fill is never narrower than the bar's height, so even zero progress shows a rounded cap:
    // a bar 767 wide and 72 high fills 383.5 at a progress of 0.5, and 72 at 0.05.
    const float fill_width = std::max(rect.width() * progress, rect.height());
    draw.AddRectFilled(top_left(rect), {rect.x0 + fill_width, rect.y1}, to_imgui(look.bar_fill),
                       rounding);
    const ImVec4 clip{rect.x0, rect.y0, rect.x1, rect.y1};
    const float font_size = status_font_size * scale;
    // Vertically centred by the font size; the clip rectangle keeps long text inside the bar.
    const float text_top = (rect.y0 + rect.y1) / 2 - font_size / 2;
    draw.AddText(font, font_size, {rect.x0 + item_spacing_x * scale, text_top}, to_imgui(look.text),
                 status.text.data(), status.text.data() + status.text.size(), 0.0f, &clip);
}

bool link_button(ImDrawList& draw, const char* id, std::string_view caption, const Rect& rect,
                 ImFont* font, float scale) {
    const HitResult hit = hit_area(id, rect);
    WidgetLook look = look_for(hit.interaction);
    look.fill = {0, 0, 0, 0};
    // Unfilled, so the idle look, whose outline width is 0, paints nothing and only the caption
    // shows; hovered and pressed add an outline grown by 1 logical pixel.
    paint_frame(draw, rect, look, look.rounding * scale, false, scale);
    draw_centred_text(draw, font, link_font_size * scale, centre_of(rect), look.text, caption);
    return hit.clicked;
}

void focus_frame(ImDrawList& draw, const Rect& rect, float rounding, float scale) {
    const float gap = focus_frame_gap * scale;
    // The radius grows by the gap too, keeping the frame's corners concentric with the control's.
    stroke_rect(draw, rect.grown(gap), rounding + gap, focus_frame_colour,
                line_width(focus_frame_width, scale));
}

} // namespace qel::ui
