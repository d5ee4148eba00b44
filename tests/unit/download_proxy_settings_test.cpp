/*
 * Tests proxies_from_environment through an injected lookup instead of the process environment.
 * For each variable the lower-case name wins when set and non-empty, otherwise the upper-case name
 * is used. for_scheme returns the proxy for http or https only, or an empty string when none is
 * set.
 */
#include "download/proxy_environment.hpp"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace qel {
namespace {

// An absent key returns nullopt, standing for an unset variable.
ProxySettings from(const std::map<std::string, std::string>& environment) {
    return proxies_from_environment([&](const char* name) -> std::optional<std::string> {
        if (auto found = environment.find(name); found != environment.end())
            return found->second;
        return std::nullopt;
    });
}

TEST(ProxySettings, UpperCaseNamesAreReadForEveryScheme) {
    auto proxies = from(
        {{"HTTP_PROXY", "http://p1:3128"}, {"HTTPS_PROXY", "http://p2:3128"}, {"NO_PROXY", "a,b"}});
    EXPECT_EQ(proxies.for_scheme("http"), "http://p1:3128");
    EXPECT_EQ(proxies.for_scheme("https"), "http://p2:3128");
    EXPECT_EQ(proxies.no_proxy, "a,b");
}

TEST(ProxySettings, LowerCaseWinsAndEmptyCountsAsUnset) {
    // https_proxy is empty, so HTTPS_PROXY is used; for http and no_proxy the lower-case values
    // win.
    auto proxies = from({{"http_proxy", "lower:1"},
                         {"HTTP_PROXY", "upper:1"},
                         {"https_proxy", ""},
                         {"HTTPS_PROXY", "upper:2"},
                         {"no_proxy", "x"},
                         {"NO_PROXY", "y"}});
    EXPECT_EQ(proxies.for_scheme("http"), "lower:1");
    EXPECT_EQ(proxies.for_scheme("https"), "upper:2");
    EXPECT_EQ(proxies.no_proxy, "x");
}

TEST(ProxySettings, EachSchemeOnlyUsesItsOwnProxy) {
    auto proxies = from({{"HTTP_PROXY", "p:1"}});
    EXPECT_EQ(proxies.for_scheme("http"), "p:1");
    // HTTP_PROXY does not stand in for a missing https proxy.
    EXPECT_EQ(proxies.for_scheme("https"), "");
    EXPECT_EQ(from({}).for_scheme("http"), "");
}

} // namespace
} // namespace qel
