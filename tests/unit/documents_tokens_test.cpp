// Strings, numbers and whitespace as the document reader sees them.

#include "documents/json_reader.hpp"
#include "documents/patch_list.hpp"

#include <gtest/gtest.h>

namespace qel {
namespace {

using namespace std::string_view_literals;

// Views the text as bytes without copying; the text must outlive the span.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads the whole body as a patch list and returns "parsed" on success, or the positioned message
// otherwise.
std::string error_of(std::string_view body) {
    const auto root = parse_patch_list(bytes(body));
    return root ? std::string("parsed") : root.error().display_text();
}

// The root's name as read from the JSON string `literal`.
std::expected<std::string, std::string> name_from(std::string_view literal) {
    // The literal is placed as the root's name after `{"name":` (8 characters), so its opening
    // quote is always column 9 in the messages below.
    const auto root =
        parse_patch_list(bytes("{\"name\":" + std::string(literal) + ",\"children\":[]}"));
    if (!root) {
        return std::unexpected(root.error().display_text());
    }
    return root->name;
}

TEST(DocumentStrings, DecodeEscapesToUtf8) {
    struct Case {
        std::string_view literal;
        std::string_view text;
    };
    const Case cases[] = {
        {R"("plain name.txt")", "plain name.txt"},
        {R"("")", ""},
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
        {R"("\u0000")", "\0"sv},
        {"\"\xC3\xA9\\u00e9 \xE6\x97\xA5\xF0\x9F\x98\x80\x7F\"",
         "\xC3\xA9\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80\x7F"},
    };
    for (const auto& c : cases) {
        const auto name = name_from(c.literal);
        // ASSERT stops before dereferencing a failed result.
        ASSERT_TRUE(name) << c.literal << ": " << name.error();
        EXPECT_EQ(*name, c.text) << c.literal;
    }
}

TEST(DocumentStrings, RejectBadEscapesControlCharactersAndInvalidUtf8) {
    // The string starts at column 9.
    struct Case {
        std::string_view literal;
        std::string_view message;
    };
    const Case cases[] = {
        {"\"a\x1F\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                      "column 11"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
                     "column 0"},
        {R"("\x")", "invalid escape at line 1 column 11"},
        {R"("\U0041")", "invalid escape at line 1 column 11"},
        // The column is the first character that is not a hexadecimal digit.
        {R"("\u00G0")", "invalid escape at line 1 column 14"},
        {R"("\u12G4")", "invalid escape at line 1 column 14"},
        {R"("\uG000")", "invalid escape at line 1 column 12"},
        {R"("\u0")", "invalid escape at line 1 column 13"},
        {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 15"},
        {R"("\uD800\uD800")", "lone leading surrogate in hex escape at line 1 column 21"},
        {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 21"},
        {R"("\uD800x")", "unexpected end of hex escape at line 1 column 16"},
        {R"("\uD800")", "unexpected end of hex escape at line 1 column 16"},
        {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 17"},
        // Invalid UTF-8 is reported at the closing quote.
        {"\"\xFF\"", "invalid unicode code point at line 1 column 11"},
        {"\"ab\x80\"", "invalid unicode code point at line 1 column 13"},
        {"\"\xC3\"", "invalid unicode code point at line 1 column 11"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 12"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 13"},
        {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 14"},
        {"\"\xC3\\u00e9\"", "invalid unicode code point at line 1 column 17"},
    };
    for (const auto& c : cases) {
        const auto name = name_from(c.literal);
        ASSERT_FALSE(name) << c.literal;
        EXPECT_EQ(name.error(), c.message) << c.literal;
    }

    struct Truncated {
        std::string_view body;
        std::string_view message;
    };
    // For truncated input the column is the last byte, e.g. column 12 is the 'c' of {"name":"abc.
    const Truncated truncated[] = {
        {R"({"name":"abc)", "EOF while parsing a string at line 1 column 12"},
        {R"({"name":"abc\)", "EOF while parsing a string at line 1 column 13"},
        {R"({"name":"\u00)", "EOF while parsing a string at line 1 column 13"},
        {R"({"name":"\uD800)", "EOF while parsing a string at line 1 column 15"},
        {R"({"name":"\uD800\)", "EOF while parsing a string at line 1 column 16"},
        // Member names are checked like values.
        {"{\"na\xFFme\":\"r\"}", "invalid unicode code point at line 1 column 8"},
    };
    // These bodies are not wrapped, so each holds its own full text.
    for (const auto& c : truncated) {
        EXPECT_EQ(error_of(c.body), c.message) << c.body;
    }
}

TEST(DocumentStrings, SkippedStringsAreCheckedForEscapesOnly) {
    // In an unknown member's value, invalid UTF-8 and a lone trailing surrogate pass, even in the
    // keys of a nested object.
    EXPECT_EQ(error_of("{\"name\":\"r\",\"children\":[],\"x\":\"\xFF\\uDC00\"}"), "parsed");
    EXPECT_EQ(error_of("{\"name\":\"r\",\"children\":[],\"x\":{\"k\xFF\":1}}"), "parsed");
    // Member names of the records themselves are read in full, known or not.
    EXPECT_EQ(error_of("{\"name\":\"r\",\"children\":[],\"x\xFF\":1}"),
              "invalid unicode code point at line 1 column 30");
}

TEST(DocumentValues, WrongTypesDescribeWhatWasFound) {
    // Each value stands where the children array belongs; it starts at column 24.
    struct Case {
        std::string_view value;
        std::string_view message;
    };
    // Scalars are reported at their last character: "0" at 24 and "-12" at 26. An integer past the
    // u64 or i64 range becomes floating point, shown with shortest digits, so 18446744073709551616
    // reads as 18446744073709552000. A minus zero, any fraction or any exponent also makes a
    // floating-point value. 1e-400 underflows to 0, while 1e400 is out of range.
    const Case cases[] = {
        {"0", "invalid type: integer `0`, expected a sequence at line 1 column 24"},
        {"-12", "invalid type: integer `-12`, expected a sequence at line 1 column 26"},
        {"18446744073709551615",
         "invalid type: integer `18446744073709551615`, expected a sequence at line 1 column 43"},
        {"-9223372036854775808",
         "invalid type: integer `-9223372036854775808`, expected a sequence at line 1 column 43"},
        {"18446744073709551616", "invalid type: floating point `18446744073709552000`, expected "
                                 "a sequence at line 1 column 43"},
        {"-9223372036854775809", "invalid type: floating point `-9223372036854776000`, expected "
                                 "a sequence at line 1 column 43"},
        {"-0", "invalid type: floating point `-0`, expected a sequence at line 1 column 25"},
        {"1.5", "invalid type: floating point `1.5`, expected a sequence at line 1 column 26"},
        {"-150.0", "invalid type: floating point `-150`, expected a sequence at line 1 column 29"},
        {"0.1", "invalid type: floating point `0.1`, expected a sequence at line 1 column 26"},
        {"1e5", "invalid type: floating point `100000`, expected a sequence at line 1 column 26"},
        {"1E+2", "invalid type: floating point `100`, expected a sequence at line 1 column 27"},
        {"2.5e-3",
         "invalid type: floating point `0.0025`, expected a sequence at line 1 column 29"},
        {"1e-7",
         "invalid type: floating point `0.0000001`, expected a sequence at line 1 column 27"},
        {"1e16", "invalid type: floating point `10000000000000000`, expected a sequence at line 1 "
                 "column 27"},
        {"1.25e20", "invalid type: floating point `125000000000000000000`, expected a sequence at "
                    "line 1 column 30"},
        {"1e-400", "invalid type: floating point `0`, expected a sequence at line 1 column 29"},
        {"true", "invalid type: boolean `true`, expected a sequence at line 1 column 27"},
        {"false", "invalid type: boolean `false`, expected a sequence at line 1 column 28"},
        {"null", "invalid type: null, expected a sequence at line 1 column 27"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 23"},
        {R"("a\"b\\c\nd\u0001\u00e9")",
         R"(invalid type: string "a\"b\\c\nd\u{1}é", expected a sequence at line 1 column 47)"},
        // Malformed values.
        {"1e400", "number out of range at line 1 column 28"},
        {"01", "invalid number at line 1 column 25"},
        {"-}", "invalid number at line 1 column 25"},
        {"1.}", "invalid number at line 1 column 26"},
        {"1.e5", "invalid number at line 1 column 26"},
        {"1e}", "invalid number at line 1 column 26"},
        {"+1", "expected value at line 1 column 24"},
        {".5", "expected value at line 1 column 24"},
        {"tru", "expected ident at line 1 column 27"},
        {"nan", "expected ident at line 1 column 25"},
    };
    for (const auto& c : cases) {
        // Every value takes the place of the children array, after 23 characters of prefix.
        EXPECT_EQ(error_of("{\"name\":\"r\",\"children\":" + std::string(c.value) + "}"), c.message)
            << c.value;
    }
}

TEST(DocumentValues, OnlyFourBytesAreWhitespace) {
    // Space, tab, CR and LF are accepted between every pair of tokens and at both ends.
    EXPECT_EQ(error_of(" \t\r\n{ \t\r\n\"name\" \t\r\n: \t\r\n\"r\" \t\r\n, \t\r\n\"children\":[ "
                       "\t\r\n] \t\r\n} \t\r\n"),
              "parsed");
    // Form feed, vertical tab, no-break space, NUL.
    for (const auto space : {"\f"sv, "\v"sv, "\xC2\xA0"sv, "\0"sv}) {
        EXPECT_EQ(error_of("{\"name\":\"r\"," + std::string(space) + "\"children\":[]}"),
                  "key must be a string at line 1 column 13");
    }
}

TEST(DocumentMessages, QuoteStringsAndFormatFloatsLikeTheConvention) {
    EXPECT_EQ(json::quoted_for_message("tab\tnul\0\x1B\x7F"sv), R"("tab\tnul\0\u{1b}\u{7f}")");
    // No-break space, a combining accent and zero-width space are escaped, while a printable é is
    // kept as UTF-8.
    EXPECT_EQ(json::quoted_for_message("\xC2\xA0 \xCC\x81 \xE2\x80\x8B \xC3\xA9"),
              R"("\u{a0} \u{301} \u{200b} é")");
    // Shortest round-trip digits, positional, no fraction when whole.
    EXPECT_EQ(json::shortest_double_text(-150.0), "-150");
    EXPECT_EQ(json::shortest_double_text(1e15), "1000000000000000");
    EXPECT_EQ(json::shortest_double_text(1.5e16), "15000000000000000");
    EXPECT_EQ(json::shortest_double_text(0.0001), "0.0001");
    EXPECT_EQ(json::shortest_double_text(0.000001), "0.000001");
    EXPECT_EQ(json::shortest_double_text(123.456), "123.456");
    EXPECT_EQ(json::shortest_double_text(-2.5e-10), "-0.00000000025");
    EXPECT_EQ(json::shortest_double_text(0.1 + 0.2), "0.30000000000000004");
}

} // namespace
} // namespace qel
