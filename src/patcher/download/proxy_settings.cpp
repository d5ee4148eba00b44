/*
 * Reads proxy settings through a lookup function, so tests can supply their own variables while
 * the default reads the process environment. for_scheme then picks the http or https proxy for a
 * URL.
 */
#include "patcher/download/proxy_settings.hpp"

#include <cstdlib>

namespace qel {

namespace {

std::string first_set(const ProxySettings::Lookup& lookup, const char* lower, const char* upper) {
    // The lower-case name is tried first: http_proxy=a with HTTP_PROXY=b gives a, while an empty
    // http_proxy falls through to b.
    for (const char* name : {lower, upper}) {
        if (auto value = lookup(name); value && !value->empty())
            return *value;
    }
    return {};
}

} // namespace

ProxySettings ProxySettings::from_environment(const Lookup& lookup) {
    return ProxySettings{
        .http = first_set(lookup, "http_proxy", "HTTP_PROXY"),
        .https = first_set(lookup, "https_proxy", "HTTPS_PROXY"),
        .no_proxy = first_set(lookup, "no_proxy", "NO_PROXY"),
    };
}

ProxySettings ProxySettings::from_environment() {
    return from_environment([](const char* name) -> std::optional<std::string> {
        // std::getenv returns null for an unset variable, which becomes nullopt.
        if (const char* value = std::getenv(name))
            return std::string(value);
        return std::nullopt;
    });
}

const std::string& ProxySettings::for_scheme(std::string_view scheme) const {
    // The static empty string gives a reference for any other scheme that stays valid after the
    // call returns.
    static const std::string none;
    if (scheme == "http")
        return http;
    if (scheme == "https")
        return https;
    return none;
}

} // namespace qel
