/*
 * Loads the built-in Noto Sans into an ImGui atlas once for each size the window uses, times the
 * scale, and merges Symbola's cross mark into the close font. In ImGui a merged font joins the
 * font added just before it, so the Symbola call must come straight after fonts.close.
 */
#include "ui/fonts.hpp"

#include "qel/resources/noto_sans_regular.hpp"
#include "qel/resources/symbola.hpp"
#include "ui/theme.hpp"

#include <cstdint>
#include <imgui.h>
#include <span>

namespace qel::ui {
namespace {

ImFont* add_font(ImFontAtlas& atlas, std::span<const std::uint8_t> data, float size,
                 bool merge = false, const ImWchar* ranges = nullptr) {
    ImFontConfig config;
    // The data lives in the executable: the atlas must not free it.
    config.FontDataOwnedByAtlas = false;
    config.MergeMode = merge;
    // ImGui's signature takes a non-const pointer; with ownership off the atlas leaves the
    // executable's data to the program.
    return atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(data.data()),
                                      static_cast<int>(data.size()), size, &config, ranges);
}

} // namespace

Fonts add_fonts(ImFontAtlas& atlas, float scale) {
    // One range from U+274C to U+274C, ended by the zero ImGui expects, so only the cross mark is
    // taken from Symbola.
    static constexpr ImWchar cross_mark[] = {0x274C, 0x274C, 0};
    const auto noto = resources::noto_sans_regular();
    Fonts fonts;
    fonts.version = add_font(atlas, noto, version_font_size * scale);
    fonts.button = add_font(atlas, noto, link_font_size * scale);
    fonts.close = add_font(atlas, noto, close_glyph_size * scale);
    add_font(atlas, resources::symbola(), close_glyph_size * scale, true, cross_mark);
    fonts.title = add_font(atlas, noto, title_font_size * scale);
    fonts.action = add_font(atlas, noto, action_font_size * scale);
    return fonts;
}

} // namespace qel::ui
