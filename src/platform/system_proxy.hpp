#pragma once
// The proxies the user chose in the operating system's settings, as opposed to the environment
// variables, which the HTTP client reads by itself.

#include <string>
#include <string_view>

namespace qel::platform {

// Proxy URLs per scheme of the requested address; an empty string means "no proxy".
struct SystemProxies {
    std::string http;
    std::string https;

    bool empty() const { return http.empty() && https.empty(); }
    // The proxy for a request whose URL has `scheme` ("http" or "https", any case).
    const std::string& for_scheme(std::string_view scheme) const;

    friend bool operator==(const SystemProxies&, const SystemProxies&) = default;
};

// Reads the Windows Internet Settings form of the proxy server value: either one "host:port"
// for every scheme, or "scheme=host:port" entries separated by ';' (a "socks=" entry serves
// the schemes without an entry of their own). Addresses without a scheme get "http://".
SystemProxies parse_proxy_server_setting(std::string_view setting);

} // namespace qel::platform
