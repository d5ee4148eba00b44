/*
 * Draws one frame of the launcher from the window state into a single borderless ImGui window over
 * the whole window, and returns the frame's clicks and title-bar press as a FrameInput. draw
 * recomputes the layout each frame from the action panel's remembered width and the scale set by
 * rescale, then paints in order, later shapes covering earlier ones. draw_links_row and
 * draw_focus_frame use the current ImGui window's draw list and the layout draw has just stored,
 * so they run only between its Begin and End.
 */
#include "ui/window_drawing.hpp"

#include "ui/theme.hpp"
#include "ui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace qel::ui {
namespace {

// ImGui's own decorations, moving, saved settings, background and keyboard navigation are all off;
// the view paints everything and draws its own focus frame.
constexpr ImGuiWindowFlags root_flags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
    ImGuiWindowFlags_NoNav;

} // namespace

void WindowView::rescale(Fonts fonts, float scale) {
    fonts_ = fonts;
    scale_ = scale;
}

// The register link gets the site's /register page; every other link opens the site itself.
std::string WindowView::address_of(Focusable link) const {
    return link == Focusable::Register ? web_site_url_ + "/register" : web_site_url_;
}

FrameInput WindowView::draw(const LauncherWindow& state, ImTextureID background,
                            std::optional<Focusable> focus) {
    FrameInput input;
    const float s = scale_;
    const std::string_view caption = caption_of(state.action_button());
    const ImVec2 caption_size = button_size(fonts_.action, action_font_size, caption, s);
    // The measured caption is turned back into logical text width: at scale 2 a text 400 pixels
    // wide gives (400 + 16) / 2 - 8 = 200, so a panel of 35 + 10 + 200 + 8 = 253. The width only
    // ever grows, so a shorter caption later keeps the wider panel.
    action_panel_width_ = std::max(
        action_panel_width_, action_panel_width_for(caption_size.x / s - 2 * button_padding_x));
    layout_ = window_layout(action_panel_width_, s);
    const WindowLayout& l = layout_;

    // The root area covers the whole window and paints nothing itself.
    ImGui::SetNextWindowPos({l.window.x0, l.window.y0});
    ImGui::SetNextWindowSize({l.window.width(), l.window.height()});
    // The three style values pushed here are popped together after End; the counts must match.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("central_panel", nullptr, root_flags);
    ImDrawList& draw = *ImGui::GetWindowDrawList();

    // Body: the outline is the ring of pixels just inside the body's edge.
    draw.AddRectFilled(top_left(l.body), bottom_right(l.body), to_imgui(window_fill),
                       panel_rounding * s);
    draw.AddRect(top_left(l.body), bottom_right(l.body), to_imgui(text_colour), panel_rounding * s,
                 0, line_width(1, s));

    draw_centred_text(draw, fonts_.title, title_font_size * s,
                      {(l.window.x0 + l.window.x1) / 2, l.window.y0 + title_bar_height * s / 2},
                      text_colour, window_title);
    // A one-pixel line along the title bar's bottom edge, stopping 2 logical pixels short of each
    // side.
    draw.AddLine({l.window.x0 + 2 * s, l.title_bar.y1}, {l.window.x1 - 2 * s, l.title_bar.y1},
                 to_imgui(text_colour), line_width(1, s));

    // The close button is registered before the strip, so a press on it never drags.
    const HitResult close = hit_area("close_button", l.close_button);
    input.close_clicked = close.clicked;
    draw_centred_text(
        draw, fonts_.close, close_glyph_size * s,
        {(l.close_button.x0 + l.close_button.x1) / 2, (l.close_button.y0 + l.close_button.y1) / 2},
        look_for(close.interaction).text, close_glyph);
    input.title_bar_held = hit_area("title_bar", l.title_bar).interaction == Interaction::Pressed;

    // The picture takes no layout room: the panels below are drawn over its lower part.
    draw.AddImage(background, top_left(l.picture), bottom_right(l.picture), {0, 0}, {1, 1},
                  IM_COL32_WHITE);

    // Only the bottom corners are rounded; the fully rounded status panel then covers its lower
    // part.
    draw.AddRectFilled(top_left(l.bottom_panel), bottom_right(l.bottom_panel),
                       to_imgui(state.bottom_panel_fill()), panel_rounding * s,
                       ImDrawFlags_RoundCornersBottom);
    draw.AddRectFilled(top_left(l.status_panel), bottom_right(l.status_panel),
                       to_imgui(status_panel_fill), panel_rounding * s);
    input.action_clicked = rounded_button(draw, "action_button", caption, l.action_button,
                                          takes_clicks(state.action_button()), fonts_.action, s);
    status_bar(draw, l.status_bar, state.status(), fonts_.button, s);
    draw_links_row(state, input);
    // Drawn after every control, so the frame lies on top of them.
    if (focus)
        draw_focus_frame(*focus);

    ImGui::End();
    ImGui::PopStyleVar(3);
    return input;
}

void WindowView::draw_links_row(const LauncherWindow& state, FrameInput& input) {
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    const float s = scale_;
    const Rect& row = layout_.links_row;
    const float centre_y = (row.y0 + row.y1) / 2;
    float x = row.x0;
    // Places each item left to right, centred on the row's middle, and advances past it by the
    // item spacing.
    auto next = [&](ImVec2 size) {
        const Rect r{x, centre_y - size.y / 2, x + size.x, centre_y + size.y / 2};
        x = r.x1 + item_spacing_x * s;
        return r;
    };

    // Stored in the layout so draw_focus_frame finds the links where they were drawn.
    layout_.control_panel_link =
        next(button_size(fonts_.button, link_font_size, "Control Panel", s));
    if (link_button(draw, "control_panel", "Control Panel", layout_.control_panel_link,
                    fonts_.button, s))
        input.open_address = address_of(Focusable::ControlPanel);

    const Rect separator = next({separator_width * s, row.height()});
    // Floored to a whole pixel: a separator from 100 to 106 puts its line at 103.
    const float line_x = std::floor((separator.x0 + separator.x1) / 2);
    draw.AddLine({line_x, separator.y0}, {line_x, separator.y1}, to_imgui(links_separator),
                 line_width(1, s));

    layout_.register_link = next(button_size(fonts_.button, link_font_size, "Register", s));
    if (link_button(draw, "register", "Register", layout_.register_link, fonts_.button, s))
        input.open_address = address_of(Focusable::Register);

    const std::string& version = state.version_text();
    const float version_size = version_font_size * s;
    const ImVec2 extent = fonts_.version->CalcTextSizeA(version_size, FLT_MAX, 0.0f, version.data(),
                                                        version.data() + version.size());
    draw.AddText(fonts_.version, version_size, {row.x1 - extent.x, row.y1 - extent.y},
                 to_imgui(text_colour), version.data(), version.data() + version.size());
}

} // namespace qel::ui

namespace qel::ui {

void WindowView::draw_focus_frame(Focusable focus) {
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    const float s = scale_;
    // Each frame's radius matches its control's own: the panel rounding for the action button, the
    // idle look's for the links.
    switch (focus) {
    case Focusable::ActionButton:
        focus_frame(draw, layout_.action_button, panel_rounding * s, s);
        break;
    case Focusable::ControlPanel:
        focus_frame(draw, layout_.control_panel_link, idle_look.rounding * s, s);
        break;
    case Focusable::Register:
        focus_frame(draw, layout_.register_link, idle_look.rounding * s, s);
        break;
    // Shrunk by twice the gap before focus_frame grows it by one gap, so the frame ends a gap
    // inside the square: 3 pixels at scale 1.
    case Focusable::Close:
        // Inside its square: the square touches the window's top edge.
        focus_frame(draw, layout_.close_button.shrunk(2 * focus_frame_gap * s),
                    idle_look.rounding * s, s);
        break;
    }
}

} // namespace qel::ui
