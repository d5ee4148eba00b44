/*
 * Tests how the patch server URLs are built from a host, and how the Url type parses, joins and
 * checks containment. Endpoints::for_host puts every endpoint below /qelpatch/vasta10/ on https,
 * so its cases compare whole strings. Url::join is checked against a table of references,
 * is_within against references that try to leave a directory, and parse against strings it must
 * refuse.
 */
#include "endpoints.hpp"
#include "url.hpp"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(Endpoints, AreJoinedBelowTheBasePath) {
    auto endpoints = Endpoints::for_host("patch.example.com").value();
    EXPECT_EQ(endpoints.server_url.str(), "https://patch.example.com/qelpatch/vasta10/");
    EXPECT_EQ(endpoints.base_dir_url.str(), "https://patch.example.com/qelpatch/vasta10/base/");
    EXPECT_EQ(endpoints.base_game_url.str(),
              "https://patch.example.com/qelpatch/vasta10/base/vasta10.zip");
    EXPECT_EQ(endpoints.patch_list_url.str(),
              "https://patch.example.com/qelpatch/vasta10/meta/patchlist.json");
    EXPECT_EQ(endpoints.status_url.str(),
              "https://patch.example.com/qelpatch/vasta10/meta/status.json");
    EXPECT_EQ(endpoints.patch_url.str(), "https://patch.example.com/qelpatch/vasta10/patch/");
    EXPECT_EQ(endpoints.release_statement_url.str(),
              "https://patch.example.com/qelpatch/vasta10/meta/release.txt");
    EXPECT_EQ(endpoints.release_signature_url.str(),
              "https://patch.example.com/qelpatch/vasta10/meta/release.sig");
}

TEST(Endpoints, KeepAPortAndDropTheDefaultOne) {
    EXPECT_EQ(Endpoints::for_host("localhost:8443")->status_url.str(),
              "https://localhost:8443/qelpatch/vasta10/meta/status.json");
    // The host is lowercased and the https default port 443 is dropped, while 8443 is kept. A host
    // with a space and port 99999 makes for_host fail.
    EXPECT_EQ(Endpoints::for_host("Patch.Example.com:443")->server_url.str(),
              "https://patch.example.com/qelpatch/vasta10/");
    EXPECT_FALSE(Endpoints::for_host("bad host:99999"));
}

TEST(Url, JoinsLikeABrowser) {
    const auto base = Url::parse("https://h.example/qelpatch/vasta10/patch/all/").value();
    struct Case {
        const char* reference;
        const char* expected;
    };
    // Joining follows browser rules. Spaces, braces and non-ASCII bytes are percent-encoded, and
    // backslashes count as slashes. Dot segments are resolved even when percent-encoded, and never
    // climb above the root. Tabs and newlines are removed and outer spaces trimmed. https:rel,
    // using the base's own scheme, stays relative. Dots inside a name do not form segments.
    const Case cases[] = {
        {"data/file.bin", "https://h.example/qelpatch/vasta10/patch/all/data/file.bin"},
        {"sub/", "https://h.example/qelpatch/vasta10/patch/all/sub/"},
        {"a b#c", "https://h.example/qelpatch/vasta10/patch/all/a%20b#c"},
        {"a\\b.txt", "https://h.example/qelpatch/vasta10/patch/all/a/b.txt"},
        {"./x", "https://h.example/qelpatch/vasta10/patch/all/x"},
        {"../x", "https://h.example/qelpatch/vasta10/patch/x"},
        {"%2e%2E/x", "https://h.example/qelpatch/vasta10/patch/x"},
        {"a/..", "https://h.example/qelpatch/vasta10/patch/all/"},
        {"../../../../../..", "https://h.example/"},
        {"/root", "https://h.example/root"},
        {"//other.example/x", "https://other.example/x"},
        {"\\\\other.example\\x", "https://other.example/x"},
        {"https:rel", "https://h.example/qelpatch/vasta10/patch/all/rel"},
        {"http://other.example:8080/x", "http://other.example:8080/x"},
        {"?q=1", "https://h.example/qelpatch/vasta10/patch/all/?q=1"},
        {"na\xC3\xAFve{1}.txt",
         "https://h.example/qelpatch/vasta10/patch/all/na%C3%AFve%7B1%7D.txt"},
        {"  x\t\n.txt ", "https://h.example/qelpatch/vasta10/patch/all/x.txt"},
        {"data.old.archive/", "https://h.example/qelpatch/vasta10/patch/all/data.old.archive/"},
    };
    for (const auto& c : cases) {
        auto joined = base.join(c.reference);
        ASSERT_TRUE(joined) << c.reference << ": " << joined.error();
        EXPECT_EQ(joined->str(), c.expected) << c.reference;
    }
}

TEST(Url, IsWithinRequiresSameOriginPathPrefixAndNoQueryOrFragment) {
    const auto dir = Url::parse("https://h.example/p/all/").value();
    // A reference counts as within only if it stays below the directory's path, with the same
    // scheme, host and port.
    EXPECT_TRUE(dir.join("x")->is_within(dir));
    EXPECT_TRUE(dir.join("a/b/c")->is_within(dir));
    // Each reference breaks one condition: a parent step, another host, a path that shares the
    // text /p/all but not its slash, a fragment, a query, another scheme, or another port.
    for (const char* escaping : {"../x", "//evil.example/p/all/x", "/p/allx", "x#frag", "x?q",
                                 "http://h.example/p/all/x", "https://h.example:444/p/all/x"})
        EXPECT_FALSE(dir.join(escaping)->is_within(dir)) << escaping;
}

TEST(Url, RejectsWhatCannotBeAUrl) {
    // Refused: no scheme, an empty host, a port that is not a number, and an IPv6 bracket left
    // open.
    EXPECT_FALSE(Url::parse("no scheme"));
    EXPECT_FALSE(Url::parse("https://"));
    EXPECT_FALSE(Url::parse("https://h:port/"));
    EXPECT_FALSE(Url::parse("https://[::1/"));
}

} // namespace
} // namespace qel
