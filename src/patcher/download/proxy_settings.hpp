#pragma once
// Which proxy a request goes through, as the environment says: HTTP_PROXY, HTTPS_PROXY and
// NO_PROXY, each in upper or lower case.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

struct ProxySettings {
    std::string http;     // proxy for http URLs; empty for none
    std::string https;    // proxy for https URLs; empty for none
    std::string no_proxy; // comma-separated hosts reached directly

    using Lookup = std::function<std::optional<std::string>(const char* name)>;

    // The lower-case name wins when both are set; an empty value counts as unset.
    static ProxySettings from_environment(const Lookup& lookup);
    static ProxySettings from_environment();

    // The proxy for a URL of `scheme` ("http" or "https"), empty for a direct connection.
    const std::string& for_scheme(std::string_view scheme) const;
};

} // namespace qel
