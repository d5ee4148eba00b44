/*
 * Turns the Windows ProxyServer registry string into ProxySettings and picks a scheme's proxy from
 * them. A value without '=' becomes one URL used for both http and https. Otherwise each
 * ';'-separated scheme=address entry fills its slot, and a socks entry fills any slot still empty.
 */
#include "platform/system_proxy.hpp"

#include "text/ascii.hpp"

#include <cctype>

namespace qel::platform {
namespace {

std::string_view trim(std::string_view text) {
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Adds default_scheme only when the address has no "://"; a blank address stays empty, meaning no
// proxy.
std::string as_url(std::string_view address, std::string_view default_scheme) {
    address = trim(address);
    if (address.empty())
        return {};
    if (address.find("://") != std::string_view::npos)
        return std::string(address);
    return std::string(default_scheme) + "://" + std::string(address);
}

} // namespace

ProxySettings parse_proxy_server_setting(std::string_view setting) {
    setting = trim(setting);
    ProxySettings proxies;
    if (setting.find('=') == std::string_view::npos) {
        proxies.http = as_url(setting, "http");
        proxies.https = proxies.http;
        return proxies;
    }
    std::string socks;
    while (!setting.empty()) {
        auto end = setting.find(';');
        auto entry = setting.substr(0, end);
        // Moves past the entry and its ';'; an entry without '=' or with an unknown scheme is
        // skipped.
        setting = end == std::string_view::npos ? std::string_view{} : setting.substr(end + 1);
        auto equals = entry.find('=');
        if (equals == std::string_view::npos)
            continue;
        auto scheme = trim(entry.substr(0, equals));
        auto address = entry.substr(equals + 1);
        // A later entry for the same scheme replaces an earlier one.
        if (equals_ignoring_ascii_case(scheme, "http"))
            proxies.http = as_url(address, "http");
        else if (equals_ignoring_ascii_case(scheme, "https"))
            proxies.https = as_url(address, "http");
        else if (equals_ignoring_ascii_case(scheme, "socks"))
            socks = as_url(address, "socks4");
    }
    if (proxies.http.empty())
        proxies.http = socks;
    if (proxies.https.empty())
        proxies.https = socks;
    return proxies;
}

} // namespace qel::platform

namespace qel {

const std::string& ProxySettings::for_scheme(std::string_view scheme) const {
    // A function-local static lets an unknown scheme get a reference to an empty string that
    // outlives the call.
    static const std::string none;
    if (equals_ignoring_ascii_case(scheme, "https"))
        return https;
    if (equals_ignoring_ascii_case(scheme, "http"))
        return http;
    return none;
}

} // namespace qel
