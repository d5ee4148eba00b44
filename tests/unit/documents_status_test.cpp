/*
 * Tests parse_server_status on raw bytes. A document is accepted if it holds either the quoted
 * value name or an object with exactly one member, that name mapped to null, with JSON whitespace
 * around any token. Everything else is refused. The error's display text carries a line and
 * column: the column of the last character read, or column 0 at the start of a line reached at end
 * of input.
 */
#include "documents/server_status.hpp"

#include <gtest/gtest.h>

namespace qel {
namespace {

// The span views the text without copying, so the text must outlive the span.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ServerStatusDocument, ReadsBothValuesAsNameOrAsOneMemberObject) {
    struct Case {
        std::string_view body;
        ServerStatus expected;
    };
    // Whitespace is accepted before and after the bare name, and around every token of the object
    // form.
    const Case cases[] = {
        {"\"Online\"", ServerStatus::Online},
        {"\n\"Online\"\n", ServerStatus::Online},
        {"\r\n\t \"Maintenance\" \r\n", ServerStatus::Maintenance},
        {"{\"Maintenance\": null}", ServerStatus::Maintenance},
        {" {\n \"Online\" :\tnull \n} ", ServerStatus::Online},
    };
    for (const auto& c : cases) {
        const auto status = parse_server_status(bytes(c.body));
        // ASSERT stops the loop before dereferencing a failed result.
        ASSERT_TRUE(status) << c.body << ": " << status.error().message;
        EXPECT_EQ(*status, c.expected) << c.body;
    }
}

TEST(ServerStatusDocument, RejectsEverythingElseWithThePositionedMessage) {
    struct Case {
        std::string_view body;
        std::string_view message;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n", "EOF while parsing a value at line 2 column 0"},
        {"\"online\"", "unknown variant `online`, expected `Online` or `Maintenance` at line 1 "
                       "column 8"},
        {"{\"Offline\": null}", "unknown variant `Offline`, expected `Online` or `Maintenance` "
                                "at line 1 column 10"},
        {"{\"Online\": 1}", "invalid type: integer `1`, expected unit at line 1 column 12"},
        {"{\"Online\": \"yes\"}",
         "invalid type: string \"yes\", expected unit at line 1 column 16"},
        {"{\"Online\": []}", "invalid type: sequence, expected unit at line 1 column 11"},
        {"{\"Online\": {}}", "invalid type: map, expected unit at line 1 column 11"},
        {"{\"Online\": false}", "invalid type: boolean `false`, expected unit at line 1 column 16"},
        {"{\"Online\": nul}", "expected ident at line 1 column 15"},
        {"{\"Online\": nul", "EOF while parsing a value at line 1 column 14"},
        // Exactly one member.
        {"{\"Online\": null, \"Maintenance\": null}", "expected value at line 1 column 15"},
        {"{}", "expected value at line 1 column 2"},
        {"{\"Online\": null", "EOF while parsing an object at line 1 column 15"},
        {"{\"Online\" null}", "expected `:` at line 1 column 11"},
        {"{1: null}", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
        {"1", "expected value at line 1 column 1"},
        {"null", "expected value at line 1 column 1"},
        {"[\"Online\"]", "expected value at line 1 column 1"},
        // A byte-order mark is not whitespace.
        {"\xEF\xBB\xBF\"Online\"", "expected value at line 1 column 1"},
        {"\"Online\"\n\"Online\"", "trailing characters at line 2 column 1"},
        {"\"Online\"\f", "trailing characters at line 1 column 9"},
    };
    for (const auto& c : cases) {
        const auto status = parse_server_status(bytes(c.body));
        // Each case must fail; the message comparison then covers both the wording and the
        // position.
        ASSERT_FALSE(status) << c.body;
        EXPECT_EQ(status.error().display_text(), c.message) << c.body;
    }
}

TEST(ServerStatusDocument, DisplayNameIsTheValueName) {
    // The displayed name is spelled exactly as the reader accepts it.
    EXPECT_EQ(display_name(ServerStatus::Online), "Online");
    EXPECT_EQ(display_name(ServerStatus::Maintenance), "Maintenance");
}

} // namespace
} // namespace qel
