#pragma once
// The proxies a request may go through, wherever they were read from: the environment or the
// operating system's settings.

#include <string>
#include <string_view>

namespace qel {

struct ProxySettings {
    std::string http;     // proxy for http URLs; empty for none
    std::string https;    // proxy for https URLs; empty for none
    std::string no_proxy; // comma-separated hosts reached directly

    bool empty() const { return http.empty() && https.empty(); }
    // The proxy for a URL of `scheme` ("http" or "https", any case), empty for a direct
    // connection.
    const std::string& for_scheme(std::string_view scheme) const;

    friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

} // namespace qel
