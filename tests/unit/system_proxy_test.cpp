/*
 * Tests how the proxy server setting is split into an HTTP and an HTTPS proxy, how a proxy is
 * chosen by a request's scheme, and that system_proxies finds none on other platforms. Each parse
 * case pairs a setting string with the two proxies expected from it.
 */
#include "platform/platform.hpp"
#include "platform/system_proxy.hpp"

#include <gtest/gtest.h>
#include <string>

namespace qel::platform {
namespace {

TEST(SystemProxy, ReadsBothFormsOfTheProxyServerSetting) {
    // The setting carries no exceptions list, so only the two proxies are compared.
    struct Proxies {
        std::string http;
        std::string https;
    };
    struct Case {
        const char* setting;
        Proxies expected;
    };
    const Case cases[] = {
        {"", {}},
        {"  ", {}},
        {"proxy.example:8080", {"http://proxy.example:8080", "http://proxy.example:8080"}},
        {" 127.0.0.1:3128 ", {"http://127.0.0.1:3128", "http://127.0.0.1:3128"}},
        {"http://proxy.example:80", {"http://proxy.example:80", "http://proxy.example:80"}},
        {"http=web.example:80;https=tls.example:443;ftp=ftp.example:21",
         {"http://web.example:80", "http://tls.example:443"}},
        {"HTTPS=tls.example:443", {"", "http://tls.example:443"}},
        {"http=web.example:80; socks=socks.example:1080",
         {"http://web.example:80", "socks4://socks.example:1080"}},
        {"ftp=ftp.example:21", {}},
        {"http=;https=tls.example:443;", {"", "http://tls.example:443"}},
        {"garbage;https=tls.example:443", {"", "http://tls.example:443"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        auto proxies = parse_proxy_server_setting(c.setting);
        EXPECT_EQ(proxies.http, c.expected.http);
        EXPECT_EQ(proxies.https, c.expected.https);
    }
}

TEST(SystemProxy, PicksTheProxyByTheRequestsScheme) {
    // The third field is left empty. for_scheme matches the scheme in any case and gives an empty
    // string for a scheme with no proxy.
    const ProxySettings proxies{"http://a:1", "http://b:2", ""};
    EXPECT_EQ(proxies.for_scheme("http"), "http://a:1");
    EXPECT_EQ(proxies.for_scheme("HTTPS"), "http://b:2");
    EXPECT_EQ(proxies.for_scheme("ftp"), "");
}

#ifndef _WIN32
TEST(SystemProxy, NoneOutsideWindows) {
    EXPECT_TRUE(system_proxies().empty());
}
#endif

} // namespace
} // namespace qel::platform
