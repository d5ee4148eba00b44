#include "files/name_rule.hpp"
#include "files/utf8_path.hpp"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(EnclosedName, KeepsNamesInsideTheirDirectoryOnEveryPlatform) {
    struct Case {
        std::string name;
        bool enclosed;
    };
    const Case cases[] = {
        {"qel.exe", true},
        {"data/../x.dat", true},
        {"a/./b/../c", true},
        {"sub/dir/", true},
        {"a\\b.txt", true},
        {"con_fig.txt", true},
        {"nullable.txt", true},
        {"COM10.txt", true},
        {".hidden", true},
        {"gr\xC3\xB6\xC3\x9F"
         "e.txt",
         true},
        {"../evil.dll", false},
        {"a/../../x", false},
        {"a\\..\\..\\x", false},
        {"..", false},
        {"/x", false},
        {"\\x", false},
        {"//server/share/x", false},
        {"\\\\?\\C:\\x", false},
        {"C:x", false},
        {"c:\\x", false},
        {std::string("a\0b", 3), false},
        // Drives, streams and devices further along, which Windows reads anywhere in a path.
        {"a/C:/x", false},
        {"a/c:/../x", false},
        {"x/C:/Users/Public/x.exe", false},
        {"a\\D:x", false},
        {"1:x", false},
        {"a:b", false},
        {"NUL", false},
        {"com1.txt", false},
        {"Lpt9.log", false},
        {"sub/aux.tar.gz", false},
        {"CON .txt", false},
        {"COM\xC2\xB9", false},
        {"lpt\xC2\xB3.dat", false},
        // Names Windows would silently shorten to another file's.
        {"a.", false},
        {"a ", false},
        {"dir./x", false},
        {"...", false},
        // Control characters, which no file name needs and a console would obey.
        {"a\x1b[2Jb", false},
        {"a\tb", false},
        {"a\x7f", false},
        // Flagged UTF-8 that is not: an overlong "/", a surrogate, bytes that start nothing.
        {"a\xC0\xAF..\xC0\xAFx", false},
        {"\xED\xA0\x80.txt", false},
        {"\xFF.txt", false},
        {"caf\xC3", false},
        // The empty name is the directory itself.
        {"", false},
        // The launcher's own files, in any letter case and at any depth, and their near misses.
        {"qel-launcher.lock", false},
        {"sub/QEL-Launcher.Lock", false},
        {"qel-launcher.release", false},
        {".qel-base-game.partial", false},
        {".QEL-BASE-GAME.VALIDATOR", false},
        {".qel-0123456789abcdef.tmp", false},
        {"a/.QEL-0123456789ABCDEF.old/x", false},
        {".qel-0123456789abcdef", false},
        {"qel-launcher.exe.vqelupdate", false},
        {"L.VQELUPDATE", false},
        {"qel-launcher.lock.txt", true},
        {"x.qel-0123456789abcdef.tmp", true},
        {".qel-0123456789abcde.tmp", true},
        {".qel-0123456789abcdeg.tmp", true},
        {"qel-launcher.exe", true},
        {"vqelupdate", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_enclosed_name(c.name), c.enclosed) << c.name;
        EXPECT_EQ(name_refusal(c.name).has_value(), !c.enclosed) << c.name;
    }
}

TEST(EnclosedName, JoinsBelowTheBaseOrNotAtAll) {
    const std::filesystem::path base = std::filesystem::path("games") / "qel";
    EXPECT_EQ(enclosed_path(base, "data/../x.dat"), base / "data" / ".." / "x.dat");
    EXPECT_EQ(enclosed_path(base, "a\\b.txt"), base / "a" / "b.txt");
    EXPECT_EQ(enclosed_path(base, "sub/dir/"), base / "sub" / "dir");
    EXPECT_EQ(enclosed_path(base, "."), base / ".");
    for (const char* name : {"a/C:/x", "a/a/c:/../../x", "../x", "NUL", "a.", ""})
        EXPECT_EQ(enclosed_path(base, name), std::nullopt) << name;
    // A file or a pair is never the base itself, which would put it beside the base.
    EXPECT_EQ(enclosed_file_path(base, "a/b.txt"), base / "a" / "b.txt");
    EXPECT_EQ(enclosed_file_path(base, "sub/dir/"), base / "sub" / "dir");
    for (const char* name : {"", ".", "./", "a/..", "a/b/../..", "../x"})
        EXPECT_EQ(enclosed_file_path(base, name), std::nullopt) << name;
}

TEST(Utf8Path, NamesWithoutAUtf8FormAreShownNotThrown) {
#ifndef _WIN32
    GTEST_SKIP() << "POSIX names are bytes, shown as they are";
#else
    const std::filesystem::path lone_surrogates(std::wstring(L"a\xD800"
                                                             L"b\xDC00"));
    EXPECT_EQ(utf8_of(lone_surrogates), "a\xEF\xBF\xBD"
                                        "b\xEF\xBF\xBD");
    EXPECT_EQ(quoted_utf8(lone_surrogates), "\"a\xEF\xBF\xBD"
                                            "b\xEF\xBF\xBD\"");
    const std::filesystem::path pair(std::wstring(L"\xD83D\xDE00.txt"));
    EXPECT_EQ(utf8_of(pair), "\xF0\x9F\x98\x80.txt");
#endif
}

} // namespace
} // namespace qel
