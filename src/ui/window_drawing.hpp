#pragma once
// Draws one frame of the launcher window from its state and reports what the player did.
// Touches only Dear ImGui; the shell owns the native window and OpenGL.

#include "ui/fonts.hpp"
#include "ui/keyboard_focus.hpp"
#include "ui/layout.hpp"
#include "ui/window_state.hpp"

#include <imgui.h>
#include <optional>
#include <string>

namespace qel::ui {

struct FrameInput {
    bool close_clicked = false;
    bool action_clicked = false;
    // A press that started on the title bar strip (not on the close button) is still held.
    bool title_bar_held = false;
    std::optional<std::string> open_address;
};

class WindowView {
public:
    // `web_site_url` has no trailing slash; `fonts` are rendered at `scale`.
    WindowView(Fonts fonts, std::string web_site_url, float scale = 1.0f)
        : fonts_(fonts), web_site_url_(std::move(web_site_url)), scale_(scale) {}

    // The display's scale has changed; `fonts` are rendered at the new one.
    void rescale(Fonts fonts, float scale);

    // Call between ImGui::NewFrame and ImGui::Render. `focus`: the control that shows the
    // keyboard focus frame, if any.
    FrameInput draw(const LauncherWindow& state, ImTextureID background,
                    std::optional<Focusable> focus = std::nullopt);

    // The web address a link opens.
    std::string address_of(Focusable link) const;

    // Where the last frame put everything.
    const WindowLayout& layout() const { return layout_; }

private:
    void draw_links_row(const LauncherWindow& state, FrameInput& input);
    void draw_focus_frame(Focusable focus);

    Fonts fonts_;
    std::string web_site_url_;
    float scale_ = 1.0f;
    // Like a remembered panel size: grows to fit a wide caption and stays so.
    float action_panel_width_ = min_action_panel_width;
    WindowLayout layout_ = window_layout(min_action_panel_width);
};

} // namespace qel::ui
