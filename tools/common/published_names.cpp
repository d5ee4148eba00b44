/*
 * Decides whether a name can be published. refuse_component runs its checks in order and returns
 * the first reason. The public functions split on / or add their own check before calling it, and
 * an empty result means the name is accepted.
 */
#include "common/published_names.hpp"

#include "files/name_rule.hpp"
#include "url.hpp"

namespace qel::tool {
namespace {

std::string refuse_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return "empty, \".\" and \"..\" are not file names";
    // Exactly what the launcher refuses, and then what a web server would read otherwise.
    if (auto refused = name_refusal(name))
        return std::string(*refused);
    if (name.find('\\') != std::string_view::npos)
        return "the name holds \\, which the launcher reads as a separator";
    if (name.find_first_of("#?%") != std::string_view::npos)
        return "the name holds #, ? or %, which change its address on the patch server";
    // A fixed base address, parsed once; only whether a joined name stays below it matters, not
    // its host.
    static const Url directory = Url::parse("https://patch.invalid/d/").value();
    auto joined = directory.join(name);
    if (!joined || !joined->is_within(directory))
        return "the launcher would not fetch this name from its own directory";
    return {};
}

// Checks each /-separated part. An empty part from a leading, trailing or doubled / is refused, so
// a//b fails on its middle part.
std::string refuse_components(std::string_view path) {
    std::size_t start = 0;
    while (true) {
        auto end = path.find('/', start);
        auto refused =
            refuse_component(path.substr(start, end == std::string_view::npos ? end : end - start));
        if (!refused.empty() || end == std::string_view::npos)
            return refused;
        start = end + 1;
    }
}

} // namespace

std::string refuse_name(std::string_view name) {
    // A single name may not hold /, which the other two functions read as a separator.
    if (name.find('/') != std::string_view::npos)
        return "the name holds /";
    return refuse_component(name);
}

std::string refuse_member_name(std::string_view name) {
    // Any byte from 0x80 up refuses the whole name before the part checks run.
    for (unsigned char c : name)
        if (c >= 0x80)
            return "archive member names must be ASCII";
    return refuse_components(name);
}

std::string refuse_path(std::string_view path) {
    return refuse_components(path);
}

} // namespace qel::tool
