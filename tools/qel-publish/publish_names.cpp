/*
 * Checks a name before it is published and returns the reason for refusing it, or an empty string
 * when it passes. refuse_name takes a single component and refuses any slash. refuse_path and
 * refuse_member_name split the text on slashes and check each component with refuse_component;
 * member names must first be ASCII. refuse_component applies its rules in a fixed order, so the
 * first rule that fails supplies the text.
 */
#include "publish_names.hpp"

#include "url.hpp"

namespace qel::publish {
namespace {

// Works out each sequence's length from its lead byte and needs every following byte of that
// sequence to have the form 10xxxxxx: lead 0xC3 gives length 2 and needs one more byte from 0x80
// to 0xBF.
bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80         ? 1
                             : (c >> 5) == 6  ? 2
                             : (c >> 4) == 14 ? 3
                             : (c >> 3) == 30 ? 4
                                              : 0;
        // A sequence cut short by the end of the text is refused, as is a byte that cannot start
        // one.
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                return false;
        i += length;
    }
    return true;
}

std::string refuse_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return "empty, \".\" and \"..\" are not file names";
    if (!is_utf8(name))
        return "the name is not UTF-8 text";
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            return "the name holds a control character";
    if (name.find_first_of("\\:") != std::string_view::npos)
        return "the name holds \\ or :, which the launcher reads as a separator or a drive";
    if (name.find_first_of("#?%") != std::string_view::npos)
        return "the name holds #, ? or %, which change its address on the patch server";
    // The name is resolved against a fixed directory address and must stay inside it, so a name
    // that the URL parser resolves to somewhere else is refused.
    static const Url directory = Url::parse("https://patch.invalid/d/").value();
    auto joined = directory.join(name);
    if (!joined || !joined->is_within(directory))
        return "the launcher would not fetch this name from its own directory";
    return {};
}

std::string refuse_components(std::string_view path) {
    std::size_t start = 0;
    while (true) {
        auto end = path.find('/', start);
        // With no slash left, substr with npos takes the rest of the text; "a//b" gives the empty
        // component between the slashes, and a trailing slash gives an empty last one, both
        // refused.
        auto refused =
            refuse_component(path.substr(start, end == std::string_view::npos ? end : end - start));
        if (!refused.empty() || end == std::string_view::npos)
            return refused;
        start = end + 1;
    }
}

} // namespace

std::string refuse_name(std::string_view name) {
    if (name.find('/') != std::string_view::npos)
        return "the name holds /";
    return refuse_component(name);
}

std::string refuse_member_name(std::string_view name) {
    for (unsigned char c : name)
        if (c >= 0x80)
            return "archive member names must be ASCII";
    return refuse_components(name);
}

std::string refuse_path(std::string_view path) {
    return refuse_components(path);
}

} // namespace qel::publish
