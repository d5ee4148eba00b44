#pragma once
// Which proxy a request goes through: the environment's HTTP_PROXY, HTTPS_PROXY and NO_PROXY
// (each in upper or lower case) first, the user's system settings where it names none.

#include "platform/proxy_settings.hpp"

#include <functional>
#include <optional>
#include <string>

namespace qel {

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The lower-case name wins when both are set; an empty value counts as unset.
ProxySettings proxies_from_environment(const EnvironmentLookup& lookup);
ProxySettings proxies_from_environment();

// Per scheme the environment's proxy, else the system's; NO_PROXY comes from the environment
// only.
ProxySettings merge_system_proxies(ProxySettings environment, const ProxySettings& system);

} // namespace qel
