// Proxies from the user's Internet Settings (Windows only): the transfer goes through the proxy
// named there when the environment names none, and the environment wins when both do. The
// settings are the real ones of the current user, restored afterwards; these tests therefore
// run alone (tests/CMakeLists.txt), since any client created meanwhile would read them.
#ifdef _WIN32

#include "download_fixture.hpp"

#include <gmock/gmock.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace qel::test {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr auto internet_settings =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Sets ProxyEnable and ProxyServer for the life of the object, then puts back what was there
// (or removes what was not).
class ScopedInternetSettings {
public:
    ScopedInternetSettings(DWORD enable, const std::wstring& server) {
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, internet_settings, 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_,
                              nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot open the Internet Settings");
        saved_enable_ = save(L"ProxyEnable");
        saved_server_ = save(L"ProxyServer");
        ::RegSetValueExW(key_, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                         sizeof enable);
        set_string(L"ProxyServer", server);
    }
    ScopedInternetSettings(const ScopedInternetSettings&) = delete;
    ScopedInternetSettings& operator=(const ScopedInternetSettings&) = delete;
    ~ScopedInternetSettings() {
        restore(L"ProxyEnable", saved_enable_);
        restore(L"ProxyServer", saved_server_);
        ::RegCloseKey(key_);
    }

private:
    struct Saved {
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };

    std::optional<Saved> save(const wchar_t* name) {
        DWORD type = 0, size = 0;
        if (::RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        Saved saved{type, std::vector<BYTE>(size)};
        if (::RegQueryValueExW(key_, name, nullptr, &type, saved.data.data(), &size) !=
            ERROR_SUCCESS)
            return std::nullopt;
        saved.data.resize(size);
        return saved;
    }

    void restore(const wchar_t* name, const std::optional<Saved>& saved) {
        if (!saved)
            ::RegDeleteValueW(key_, name);
        else
            ::RegSetValueExW(key_, name, 0, saved->type, saved->data.data(),
                             static_cast<DWORD>(saved->data.size()));
    }

    void set_string(const wchar_t* name, const std::wstring& value) {
        ::RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

    HKEY key_ = nullptr;
    std::optional<Saved> saved_enable_;
    std::optional<Saved> saved_server_;
};

std::wstring widen(const std::string& ascii) {
    return {ascii.begin(), ascii.end()};
}

// Two plain-HTTP servers that play proxies, over a slate without proxy variables.
class SystemProxySettings : public DownloadTest {
protected:
    ScopedEnvironment clean = without_proxy_variables();
    HttpsTestServer system_proxy{PlainHttp{}};
    HttpsTestServer environment_proxy{PlainHttp{}};

    static std::string address(const HttpsTestServer& proxy) {
        return "127.0.0.1:" + std::to_string(proxy.port());
    }
};

TEST_F(SystemProxySettings, CarryTransfersWhenTheEnvironmentNamesNoProxy) {
    ScopedInternetSettings settings(1, widen(address(system_proxy)));
    HttpClient proxied = make_client(certs.client_options());
    system_proxy.respond("/qelpatch/meta/status.json", {.body = R"({"status":"Online"})"});

    auto bytes =
        download_bytes(proxied, parse_url("http://patch.invalid/qelpatch/meta/status.json"));
    ASSERT_TRUE(bytes) << bytes.error().display_text();
    ASSERT_THAT(system_proxy.requests(), SizeIs(1));
    EXPECT_EQ(system_proxy.requests()[0].target, "http://patch.invalid/qelpatch/meta/status.json");

    // HTTPS through the same proxy: a tunnel is asked for (this proxy refuses it).
    EXPECT_FALSE(download_bytes(proxied, url("/x")));
    ASSERT_THAT(system_proxy.requests(), SizeIs(2));
    EXPECT_EQ(system_proxy.requests()[1].method, "CONNECT");
    EXPECT_EQ(system_proxy.requests()[1].target, server.host());
    EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(SystemProxySettings, PerSchemeEntriesServeOnlyTheirScheme) {
    ScopedInternetSettings settings(1, L"https=" + widen(address(system_proxy)));
    // Before the client, so that the client's connection to it closes first.
    HttpsTestServer origin{PlainHttp{}};
    HttpClient proxied = make_client(certs.client_options());

    EXPECT_FALSE(download_bytes(proxied, url("/x")));
    ASSERT_THAT(system_proxy.requests(), SizeIs(1));
    EXPECT_EQ(system_proxy.requests()[0].method, "CONNECT");
    // No entry for http: such a URL is fetched directly.
    origin.respond("/x", {.body = "direct"});
    auto bytes = download_bytes(proxied, parse_url(origin.url("/x")));
    ASSERT_TRUE(bytes) << bytes.error().display_text();
    EXPECT_THAT(origin.requests(), SizeIs(1));
    EXPECT_THAT(system_proxy.requests(), SizeIs(1));
}

TEST_F(SystemProxySettings, TheEnvironmentWinsOverTheSystemSettings) {
    ScopedInternetSettings settings(1, widen(address(system_proxy)));
    ScopedEnvironment environment{{"HTTP_PROXY", "http://" + address(environment_proxy)}};
    HttpClient proxied = make_client(certs.client_options());
    environment_proxy.respond("/x", {.body = "via the environment"});

    auto bytes = download_bytes(proxied, parse_url("http://patch.invalid/x"));
    ASSERT_TRUE(bytes) << bytes.error().display_text();
    EXPECT_THAT(environment_proxy.requests(), SizeIs(1));
    EXPECT_THAT(system_proxy.requests(), IsEmpty());
}

TEST_F(SystemProxySettings, AreIgnoredWhileSwitchedOffAndWhereNoProxyExcludesTheHost) {
    server.respond("/x", {.body = "direct"});
    {
        ScopedInternetSettings settings(0, widen(address(system_proxy)));
        HttpClient proxied = make_client(certs.client_options());
        auto bytes = download_bytes(proxied, url("/x"));
        ASSERT_TRUE(bytes) << bytes.error().display_text();
    }
    {
        ScopedInternetSettings settings(1, widen(address(system_proxy)));
        ScopedEnvironment environment{{"NO_PROXY", "localhost"}};
        HttpClient proxied = make_client(certs.client_options());
        auto bytes = download_bytes(proxied, url("/x"));
        ASSERT_TRUE(bytes) << bytes.error().display_text();
    }
    EXPECT_THAT(system_proxy.requests(), IsEmpty());
    EXPECT_THAT(server.requests(), SizeIs(2));
}

} // namespace
} // namespace qel::test

#endif
