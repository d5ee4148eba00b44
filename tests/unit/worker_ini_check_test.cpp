/*
 * Tests for check_ini on qel.ini in a given directory. A file that already holds the exact text
 * [CheckQEL] anywhere is not written at all. Any other file is decoded as UTF-8 (with or without a
 * byte-order mark) or UTF-16 (either byte order), rewritten as UTF-8 without a mark, and given a
 * CRLF plus the [CheckQEL]/OK block. A missing file is reported with the system's error code and
 * is not created.
 */
#include "steps/ini_check.hpp"
#include "support/test_paths.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <qel/filesys/whole_file.hpp>

namespace qel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Binary mode, so the bytes reach the disk without newline translation.
void write(const std::filesystem::path& file, const Bytes& content) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
}

// Puts the byte-order mark for the chosen order first, then writes each 16-bit unit as two bytes.
// For example, little-endian u'a' gives 0x61 0x00. A character beyond U+FFFF arrives as two
// surrogate units and is written as both.
Bytes utf16(std::u16string_view text, bool big_endian) {
    Bytes out = big_endian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
    for (char16_t unit : text) {
        auto high = static_cast<std::uint8_t>(unit >> 8), low = static_cast<std::uint8_t>(unit);
        out.push_back(big_endian ? high : low);
        out.push_back(big_endian ? low : high);
    }
    return out;
}

TEST(IniCheck, AFileHoldingTheMarkerAnywhereIsLeftAlone) {
    // The marker counts inside a comment, inside a value and after a UTF-8 mark, and whatever
    // follows it is not checked.
    for (const auto* content : {"[CheckQEL]\r\nOK\r\n", "; [CheckQEL] in a comment",
                                "[Video]\nx=[CheckQEL]=1\n", "\xEF\xBB\xBF[CheckQEL]\r\nNO"}) {
        test::TempDir dir;
        write(dir / "qel.ini", bytes(content));
        // An unchanged write time shows the file was not rewritten, not even with the same
        // content.
        const auto before = std::filesystem::last_write_time(dir / "qel.ini");
        ASSERT_TRUE(check_ini(dir.path())) << content;
        EXPECT_EQ(filesys::read_whole_file(dir / "qel.ini").value(), bytes(content));
        EXPECT_EQ(std::filesystem::last_write_time(dir / "qel.ini"), before);
    }
}

TEST(IniCheck, AFileWithoutTheMarkerIsRewrittenAsUtf8WithTheBlock) {
    struct Case {
        const char* what;
        Bytes before;
        std::string after;
    };
    // A CRLF always goes before the block, even after a file's own line break and in an empty
    // file, and only the marker's exact letter case counts. Undecodable UTF-8, a lone surrogate
    // and a trailing odd byte each become the replacement character.
    const Case cases[] = {
        {"no line break at the end", bytes("[Video]\r\nwidth=800"),
         "[Video]\r\nwidth=800\r\n[CheckQEL]\r\nOK\r\n"},
        {"marker in other letter case", bytes("[checkqel]\n"),
         "[checkqel]\n\r\n[CheckQEL]\r\nOK\r\n"},
        {"empty file", bytes(""), "\r\n[CheckQEL]\r\nOK\r\n"},
        {"UTF-8 byte-order mark dropped", bytes("\xEF\xBB\xBFname=\xC3\xA4"),
         "name=\xC3\xA4\r\n[CheckQEL]\r\nOK\r\n"},
        {"UTF-16 little-endian", utf16(u"name=\u00e4\U0001F600", false),
         "name=\xC3\xA4\xF0\x9F\x98\x80\r\n[CheckQEL]\r\nOK\r\n"},
        {"UTF-16 big-endian", utf16(u"a=\u20ac", true), "a=\xE2\x82\xAC\r\n[CheckQEL]\r\nOK\r\n"},
        {"malformed UTF-8", bytes("a=\xFF\n"), "a=\xEF\xBF\xBD\n\r\n[CheckQEL]\r\nOK\r\n"},
        {"lone UTF-16 surrogate and odd byte", Bytes{0xFF, 0xFE, 0x00, 0xD8, 'a', 0, 'b'},
         "\xEF\xBF\xBD"
         "a\xEF\xBF\xBD\r\n[CheckQEL]\r\nOK\r\n"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        write(dir / "qel.ini", c.before);
        ASSERT_TRUE(check_ini(dir.path())) << c.what;
        EXPECT_EQ(filesys::read_whole_file(dir / "qel.ini").value(), bytes(c.after)) << c.what;
        // The second check finds the block and changes nothing.
        ASSERT_TRUE(check_ini(dir.path()));
        EXPECT_EQ(filesys::read_whole_file(dir / "qel.ini").value(), bytes(c.after)) << c.what;
    }
}

TEST(IniCheck, AMissingFileIsAnError) {
    test::TempDir dir;
    auto checked = check_ini(dir.path());
    ASSERT_FALSE(checked);
    // The system's own code: an errno value on POSIX, a Win32 error code on Windows.
    EXPECT_TRUE(checked.error() == std::errc::no_such_file_or_directory) << checked.error();
    // The check does not create a missing file.
    EXPECT_FALSE(std::filesystem::exists(dir / "qel.ini"));
}

} // namespace
} // namespace qel
