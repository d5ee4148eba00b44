#pragma once
// A strict, single-pass JSON token reader over a byte buffer, used by the document readers to
// map JSON straight onto records without building a tree.
//
// Errors follow one convention throughout: a message, then " at line L column C", where the
// position is a byte offset into the input. Line is 1 + the line feeds before the start of that
// offset's line; column is the number of bytes between that line's start and the offset, so it
// names the last byte consumed (1-based) or 0 at the start of a line. Some errors are raised
// "unpositioned" (missing or duplicate fields, wrong lengths) and take the reader's position only
// when the enclosing value has been closed; that is why records close their brackets even after
// a failure.
//
// Every operation that can fail returns false after recording the error; the first recorded
// error wins, so closing brackets after a failure never replaces it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qel::json {

// The fixed message texts.
namespace text {
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view key_must_be_a_string = "key must be a string";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
} // namespace text

// What a container reader found next.
enum class Next { Item, End, Failed };

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> input);

    // --- Bytes ---------------------------------------------------------------------------
    // The next byte, or -1 at the end of the input.
    int peek() const { return index_ < size_ ? data_[index_] : -1; }
    void eat() { ++index_; }
    // Skips whitespace (space, tab, line feed, carriage return) and peeks.
    int skip_whitespace();
    // Where the reader is, and the input from an earlier such point up to here.
    std::size_t offset() const { return index_; }
    std::string_view input_since(std::size_t from) const {
        return {reinterpret_cast<const char*>(data_) + from, index_ - from};
    }

    // --- Errors --------------------------------------------------------------------------
    // At the last byte consumed.
    bool fail_here(std::string_view message);
    // At the byte about to be read (the last byte of the input at its end).
    bool fail_at_next(std::string_view message);
    // Without a position yet; `settle_position` gives it one.
    bool fail_unplaced(std::string message);
    // Gives an unplaced error the current position.
    void settle_position();
    bool failed() const { return failed_; }
    bool error_is_placed() const { return placed_; }
    // The recorded error with " at line L column C".
    std::string error_text() const;

    // --- Tokens --------------------------------------------------------------------------
    // Reads a string whose opening quote was eaten: escapes decoded, UTF-8 checked. The view
    // stays valid until the next string is read.
    bool read_string(std::string_view& out);
    // Skips a string whose opening quote was eaten: escapes checked for form only.
    bool skip_string();
    // Skips any well-formed value, however deep (iteratively, so it is not bounded by the
    // nesting limit of the values that are read).
    bool skip_value();
    // Reads the rest of a keyword whose first letter was eaten.
    bool read_keyword_rest(std::string_view rest);
    // Fails with "invalid type: <what is next>, expected <expected>", reading the offending
    // value to describe it (or "expected value" when nothing valid is next).
    bool fail_invalid_type(std::string_view expected);

    // --- Containers ----------------------------------------------------------------------
    // Before eating an opening bracket: counts one level and fails past the limit.
    bool enter_nesting();
    void leave_nesting() { ++remaining_depth_; }
    // After '[': whether another element follows (leaving the reader at its first byte).
    Next next_element(bool& first);
    // After '{': whether another member follows; reads its name.
    Next next_key(bool& first, std::string_view& key);
    // Between a member's name and its value.
    bool read_colon();
    // The closing bracket of an array or object whose elements were all read.
    bool end_array();
    bool end_object();
    // After the top-level value: only whitespace may follow.
    bool finish();

private:
    struct Number;
    bool read_number(bool positive, Number& out);
    bool read_decimal(bool positive, std::uint64_t significand, int exponent, double& out);
    bool read_exponent(bool positive, std::uint64_t significand, int exponent, double& out);
    bool number_from_parts(bool positive, std::uint64_t significand, int exponent, double& out);
    bool skip_number();
    bool read_escape();
    bool skip_escape();
    bool read_hex_escape(std::uint16_t& out);
    void skip_plain_string_bytes();
    bool fail_at(std::size_t point, std::string_view message);

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t index_ = 0;
    int remaining_depth_ = 128;
    std::string scratch_;
    std::string skip_stack_;

    bool failed_ = false;
    bool placed_ = false;
    std::size_t error_point_ = 0;
    std::string error_message_;
};

// The quoted form of a string in "invalid type: string \"x\"" messages: quotes, backslashes and
// characters that do not print are escaped (\n, \t, \r, \0, \u{hex}).
std::string quoted_for_message(std::string_view utf8);

// Shortest round-trip digits of a double in plain positional form, without a fraction when the
// value is whole ("-150", "18446744073709552000", "0.0000001").
std::string shortest_double_text(double value);

} // namespace qel::json
