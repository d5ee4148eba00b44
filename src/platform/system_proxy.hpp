#pragma once
// The proxies the user chose in the operating system's settings, as opposed to the environment
// variables.

#include "platform/proxy_settings.hpp"

#include <string_view>

namespace qel::platform {

// Reads the Windows Internet Settings form of the proxy server value: either one "host:port"
// for every scheme, or "scheme=host:port" entries separated by ';' (a "socks=" entry serves
// the schemes without an entry of their own). Addresses without a scheme get "http://".
ProxySettings parse_proxy_server_setting(std::string_view setting);

} // namespace qel::platform
