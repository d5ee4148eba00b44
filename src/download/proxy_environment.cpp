/*
 * Reads proxy settings from environment variables through a lookup function, with getenv as the
 * default, and fills the schemes the environment leaves unset from the system's settings.
 */
#include "download/proxy_environment.hpp"

#include <cstdlib>

namespace qel {

namespace {

// The lower-case name is tried first, and an empty value falls through. http_proxy="" with
// HTTP_PROXY=p gives p. Both unset or empty gives an empty string.
std::string first_set(const EnvironmentLookup& lookup, const char* lower, const char* upper) {
    for (const char* name : {lower, upper}) {
        if (auto value = lookup(name); value && !value->empty())
            return *value;
    }
    return {};
}

} // namespace

ProxySettings proxies_from_environment(const EnvironmentLookup& lookup) {
    return ProxySettings{
        .http = first_set(lookup, "http_proxy", "HTTP_PROXY"),
        .https = first_set(lookup, "https_proxy", "HTTPS_PROXY"),
        .no_proxy = first_set(lookup, "no_proxy", "NO_PROXY"),
    };
}

ProxySettings proxies_from_environment() {
    return proxies_from_environment([](const char* name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name))
            return std::string(value);
        return std::nullopt;
    });
}

// Only the two schemes fall back. no_proxy stays the environment's even when empty.
ProxySettings merge_system_proxies(ProxySettings environment, const ProxySettings& system) {
    if (environment.http.empty())
        environment.http = system.http;
    if (environment.https.empty())
        environment.https = system.https;
    return environment;
}

} // namespace qel
