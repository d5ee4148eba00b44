/*
 * Reads JSON from a borrowed byte span one token at a time: callers step through lists and objects
 * with next_element and next_key, read or skip each value, and close with the end checks and
 * finish. Every method advances the shared index_ and records only the first failure, placed at
 * once or, for unplaced failures, later via settle_position; error_text turns that into a line and
 * column. Strings come back as views into the input or into scratch_, and numbers as a Number
 * sorted into unsigned, signed or floating point. The helpers at the end format values for error
 * messages.
 */
#include "documents/json_reader.hpp"

#include "text/ascii.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace qel::json {

namespace {

// Multiplying by ones repeats a byte in all eight lanes of a 64-bit word, e.g. ones * '"' is eight
// quote bytes; high_bits keeps each lane's top bit.
constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t high_bits = 0x8080808080808080ULL;

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// Whether any byte of the word is a quote, a backslash or below 0x20 (exact for "any").
bool word_has_string_special(std::uint64_t word) {
    // XOR turns each byte equal to a quote or backslash into zero, and (x - ones) & ~x then sets
    // the top bit of a lane that was zero; borrows only spread upward from such a lane. For
    // control bytes, subtracting 0x20 sets the top bit only in lanes below 0x20, and & ~word drops
    // lanes already at or above 0x80.
    const std::uint64_t quote = word ^ (ones * '"');
    const std::uint64_t backslash = word ^ (ones * '\\');
    const std::uint64_t special = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) |
                                  ((word - ones * 0x20) & ~word);
    return (special & high_bits) != 0;
}

// Byte-at-a-time form of the same test, for a tail shorter than a word and to find which byte
// stopped a flagged word.
bool is_string_special(std::uint8_t byte) {
    return byte == '"' || byte == '\\' || byte < 0x20;
}

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* end = p + text.size();
    while (p != end) {
        // Fast path: eight bytes with no top bit set are all ASCII and need no further checks.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & high_bits) == 0) {
                p += 8;
                continue;
            }
        }
        const std::uint8_t lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        // low and high bound only the second byte; the usual 0x80..0xBF range is narrowed for a
        // few lead bytes, and the later bytes are checked just as continuation bytes.
        std::size_t length;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        // Leads 0xC0 and 0xC1 could only spell code points below 0x80, so the two-byte range
        // starts at 0xC2; bytes 0x80..0xC1 and 0xF5..0xFF fall through to the rejection below.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) {
                low = 0xA0; // no overlong forms
            } else if (lead == 0xED) {
                high = 0x9F; // no surrogates
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) {
                // A second byte below 0x90 after 0xF0 would give a value below U+10000, which has
                // a shorter form.
                low = 0x90;
            } else if (lead == 0xF4) {
                high = 0x8F; // nothing above U+10FFFF
            }
        } else {
            return false;
        }
        // The length test comes first so p[1] and later bytes are never read past the end, e.g. a
        // lone 0xE0 as the last byte fails here. Example: E0 80 80 fails since 0x80 < 0xA0, and ED
        // A0 80 fails since 0xA0 > 0x9F.
        if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) {
            return false;
        }
        for (std::size_t i = 2; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
        }
        p += length;
    }
    return true;
}

// Encodes one code point as one to four UTF-8 bytes; callers pass either a non-surrogate value up
// to 0xFFFF or a joined surrogate pair. Example: 0xE9 becomes 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// significand * 10 + digit would not fit.
bool overflows_u64(std::uint64_t significand, std::uint64_t digit) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // With max = 18446744073709551615, max / 10 = 1844674407370955161 and max % 10 = 5: that
    // significand still takes a final digit 5 but not 6, and any larger significand takes no digit
    // at all.
    return significand >= max / 10 && (significand > max / 10 || digit > max % 10);
}

bool overflows_i32(std::int32_t value, std::int32_t digit) {
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    // Same test for exponent digits: 214748364 may take a final digit up to 7, reaching
    // 2147483647.
    return value >= max / 10 && (value > max / 10 || digit > max % 10);
}

// Clamps a 64-bit exponent sum into int32, so a huge sum stays huge instead of wrapping;
// number_from_parts then reports it out of range or reduces it to zero.
std::int32_t saturating(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The doubles nearest to 1e0 .. 1e308.
const std::array<double, 309>& powers_of_ten() {
    // Each entry is parsed from the text 1e<k> with from_chars, giving the nearest double for each
    // k rather than the rounding that repeated multiplication would pile up. The 309 entries stop
    // at 1e308, the largest power of ten a double holds, and the 8-byte buffer fits its text.
    // Built once on first use.
    static const std::array<double, 309> table = [] {
        std::array<double, 309> powers{};
        for (int k = 0; k < 309; ++k) {
            char text[8];
            text[0] = '1';
            text[1] = 'e';
            auto end = std::to_chars(text + 2, text + sizeof text, k).ptr;
            std::from_chars(text, end, powers[static_cast<std::size_t>(k)]);
        }
        return powers;
    }();
    return table;
}

// Whether a character outside ASCII is shown as itself in messages. Control, format,
// separator, private-use and combining characters are escaped; this covers the common blocks,
// not every unassigned code point.
bool prints_as_itself(std::uint32_t c) {
    struct Range {
        std::uint32_t first, last;
    };
    // Inclusive ranges scanned in order; callers only ask about values of 0x80 and above.
    // 0x80..0xA0 covers the C1 controls and the no-break space, 0xD800..0xF8FF covers surrogates
    // and the private-use area together, and the last range covers planes 15 and 16.
    static constexpr Range hidden[] = {
        {0x80, 0xA0},        {0xAD, 0xAD},     {0x300, 0x36F},   {0x483, 0x489},
        {0x600, 0x605},      {0x61C, 0x61C},   {0x6DD, 0x6DD},   {0x70F, 0x70F},
        {0x1680, 0x1680},    {0x180B, 0x180F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
        {0x2000, 0x200F},    {0x2028, 0x202F}, {0x205F, 0x206F}, {0x20D0, 0x20FF},
        {0x3000, 0x3000},    {0xD800, 0xF8FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
        {0xFEFF, 0xFEFF},    {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xE0000, 0xE0FFF},
        {0xF0000, 0x10FFFF},
    };
    for (const auto& range : hidden) {
        if (c >= range.first && c <= range.last) {
            return false;
        }
    }
    return true;
}

} // namespace

// kind says which one of the three value fields holds the number; the other two stay at zero.
struct Reader::Number {
    enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;

    // Text for type-mismatch messages, e.g. integer `42`, integer `-3` or floating point `0.5`.
    std::string describe() const {
        switch (kind) {
        case Kind::Unsigned:
            return "integer `" + std::to_string(unsigned_value) + "`";
        case Kind::Signed:
            return "integer `" + std::to_string(signed_value) + "`";
        case Kind::Float:
            break;
        }
        return "floating point `" + shortest_double_text(float_value) + "`";
    }
};

// Keeps only a pointer and size into input, so the bytes must outlive the reader and every string
// view it hands out.
Reader::Reader(std::span<const std::uint8_t> input) : data_(input.data()), size_(input.size()) {
    scratch_.reserve(64);
}

// Returns the next byte that is not JSON whitespace without consuming it, or -1 at the end of the
// input; only space, newline, tab and carriage return count.
int Reader::skip_whitespace() {
    while (index_ < size_) {
        const std::uint8_t c = data_[index_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
            return c;
        }
        ++index_;
    }
    return -1;
}

// --- Errors ---------------------------------------------------------------------------------

bool Reader::fail_at(std::size_t point, std::string_view message) {
    if (!failed_) {
        failed_ = true;
        placed_ = true;
        error_point_ = point;
        error_message_ = message;
    }
    return false;
}

bool Reader::fail_here(std::string_view message) {
    return fail_at(index_, message);
}

// Points one past the current byte, clamped to the input size; with error_text counting bytes from
// the line start this gives the offending byte's column counted from 1. Example: an unexpected x
// at index 0 gives point 1, column 1.
bool Reader::fail_at_next(std::string_view message) {
    return fail_at(std::min(size_, index_ + 1), message);
}

// Records a failure whose position is left open; settle_position later fixes it at wherever index_
// is then, and error_text falls back to the current index_ if it never does.
bool Reader::fail_unplaced(std::string message) {
    if (!failed_) {
        failed_ = true;
        placed_ = false;
        error_message_ = std::move(message);
    }
    return false;
}

void Reader::settle_position() {
    if (failed_ && !placed_) {
        placed_ = true;
        error_point_ = index_;
    }
}

std::string Reader::error_text() const {
    const std::size_t point = placed_ ? error_point_ : index_;
    std::size_t line_start = point;
    while (line_start > 0 && data_[line_start - 1] != '\n') {
        --line_start;
    }
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(data_, data_ + line_start, std::uint8_t{'\n'}));
    return error_message_ + " at line " + std::to_string(line) + " column " +
           std::to_string(point - line_start);
}

// --- Strings --------------------------------------------------------------------------------

void Reader::skip_plain_string_bytes() {
    while (size_ - index_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, data_ + index_, 8);
        if (word_has_string_special(word)) {
            break;
        }
        index_ += 8;
    }
    while (index_ < size_ && !is_string_special(data_[index_])) {
        ++index_;
    }
}

// Expects index_ just past the opening quote and leaves it just past the closing one. With no
// escapes the result views the input; once an escape appears, plain runs and decoded escapes are
// gathered in scratch_ and out views scratch_, which the next read_string clears. UTF-8 is checked
// on the finished value, after escapes are decoded.
bool Reader::read_string(std::string_view& out) {
    std::size_t start = index_;
    bool copied = false;
    scratch_.clear();
    for (;;) {
        skip_plain_string_bytes();
        if (index_ == size_) {
            return fail_here(text::eof_string);
        }
        const std::uint8_t c = data_[index_];
        const auto* raw = reinterpret_cast<const char*>(data_ + start);
        if (c == '"') {
            std::string_view value;
            if (copied) {
                scratch_.append(raw, index_ - start);
                value = scratch_;
            } else {
                value = std::string_view(raw, index_ - start);
            }
            ++index_;
            if (!is_valid_utf8(value)) {
                return fail_here(text::invalid_code_point);
            }
            out = value;
            return true;
        }
        if (c == '\\') {
            // Copy the plain run before the backslash, then let read_escape append the decoded
            // character; start moves past the escape afterwards so the next run is copied from
            // there.
            scratch_.append(raw, index_ - start);
            copied = true;
            ++index_;
            if (!read_escape()) {
                return false;
            }
            start = index_;
        } else {
            // The control byte is consumed first, so the reported column is that byte's own.
            ++index_;
            return fail_here(text::control_character);
        }
    }
}

bool Reader::read_hex_escape(std::uint16_t& out) {
    if (size_ - index_ < 4) {
        index_ = size_;
        return fail_here(text::eof_string);
    }
    // The error points at the first character that is not a hexadecimal digit.
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_digit_value(data_[index_++]);
        if (digit < 0) {
            return fail_here(text::invalid_escape);
        }
        value = value * 16 + digit;
    }
    out = static_cast<std::uint16_t>(value);
    return true;
}

// Expects index_ just past the backslash; appends the decoded bytes to scratch_ and leaves index_
// after the escape.
bool Reader::read_escape() {
    if (index_ == size_) {
        return fail_here(text::eof_string);
    }
    const std::uint8_t c = data_[index_++];
    switch (c) {
    case '"':
    case '\\':
    case '/':
        scratch_ += static_cast<char>(c);
        return true;
    case 'b':
        scratch_ += '\b';
        return true;
    case 'f':
        scratch_ += '\f';
        return true;
    case 'n':
        scratch_ += '\n';
        return true;
    case 'r':
        scratch_ += '\r';
        return true;
    case 't':
        scratch_ += '\t';
        return true;
    case 'u':
        break;
    default:
        return fail_here(text::invalid_escape);
    }

    std::uint16_t first;
    if (!read_hex_escape(first)) {
        return false;
    }
    // A value in DC00..DFFF opening the escape has no leading surrogate before it and is rejected.
    if (first >= 0xDC00 && first <= 0xDFFF) {
        return fail_here(text::lone_leading_surrogate);
    }
    if (first < 0xD800 || first > 0xDBFF) {
        append_utf8(scratch_, first);
        return true;
    }
    // A leading surrogate must be followed by the escape of a trailing one.
    for (const char expected : {'\\', 'u'}) {
        if (index_ == size_) {
            return fail_here(text::eof_string);
        }
        if (data_[index_++] != expected) {
            return fail_here(text::unexpected_end_of_hex_escape);
        }
    }
    std::uint16_t second;
    if (!read_hex_escape(second)) {
        return false;
    }
    if (second < 0xDC00 || second > 0xDFFF) {
        return fail_here(text::lone_leading_surrogate);
    }
    append_utf8(scratch_, 0x10000 + ((static_cast<std::uint32_t>(first - 0xD800) << 10) |
                                     static_cast<std::uint32_t>(second - 0xDC00)));
    return true;
}

bool Reader::skip_escape() {
    if (index_ == size_) {
        return fail_here(text::eof_string);
    }
    switch (data_[index_++]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
        return true;
    case 'u': {
        std::uint16_t ignored;
        return read_hex_escape(ignored);
    }
    default:
        return fail_here(text::invalid_escape);
    }
}

// Same scan as read_string without building a value or checking UTF-8; expects index_ just past
// the opening quote.
bool Reader::skip_string() {
    for (;;) {
        skip_plain_string_bytes();
        if (index_ == size_) {
            return fail_here(text::eof_string);
        }
        const std::uint8_t c = data_[index_];
        if (c == '"') {
            ++index_;
            return true;
        }
        if (c != '\\') {
            // Skipped strings name the byte before the control character.
            return fail_here(text::control_character);
        }
        ++index_;
        if (!skip_escape()) {
            return false;
        }
    }
}

// --- Keywords and numbers -------------------------------------------------------------------

bool Reader::read_keyword_rest(std::string_view rest) {
    for (const char expected : rest) {
        if (index_ == size_) {
            return fail_here(text::eof_value);
        }
        if (data_[index_++] != static_cast<std::uint8_t>(expected)) {
            return fail_here(text::expected_ident);
        }
    }
    return true;
}

// Expects any minus sign already consumed, with positive false in that case. A leading zero may
// not be followed by another digit, so 0 is accepted and 01 is not. Integer digits build an exact
// uint64; a fraction, an exponent or too many digits make the result floating point.
bool Reader::read_number(bool positive, Number& out) {
    if (index_ == size_) {
        return fail_here(text::eof_value);
    }
    const int first = data_[index_++];
    std::uint64_t significand = 0;
    if (first == '0') {
        if (is_digit(peek())) {
            return fail_at_next(text::invalid_number);
        }
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<std::uint64_t>(first - '0');
        for (int c = peek(); is_digit(c); c = peek()) {
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // Example: for 18446744073709551616 the first 19 digits give 1844674407370955161, the
            // 20th digit 6 exceeds 5, and the value becomes 1844674407370955161 with exponent 1.
            if (overflows_u64(significand, digit)) {
                // Too long for an integer: the remaining digits only scale it.
                int exponent = 0;
                while (is_digit(peek())) {
                    eat();
                    ++exponent;
                }
                out.kind = Number::Kind::Float;
                const int next = peek();
                if (next == '.') {
                    return read_decimal(positive, significand, exponent, out.float_value);
                }
                if (next == 'e' || next == 'E') {
                    return read_exponent(positive, significand, exponent, out.float_value);
                }
                return number_from_parts(positive, significand, exponent, out.float_value);
            }
            eat();
            significand = significand * 10 + digit;
        }
    } else {
        return fail_here(text::invalid_number);
    }

    const int next = peek();
    if (next == '.' || next == 'e' || next == 'E') {
        out.kind = Number::Kind::Float;
        return next == '.' ? read_decimal(positive, significand, 0, out.float_value)
                           : read_exponent(positive, significand, 0, out.float_value);
    }
    if (positive) {
        out.kind = Number::Kind::Unsigned;
        out.unsigned_value = significand;
        return true;
    }
    // Negation is done in unsigned arithmetic and reinterpreted: -1 gives 2^64 - 1, which reads
    // back as -1; -9223372036854775808 wraps to the int64 minimum and stays signed;
    // -9223372036854775809 wraps to a non-negative value and becomes floating point.
    const auto negated = static_cast<std::int64_t>(std::uint64_t{0} - significand);
    if (negated >= 0) {
        // -0 and values below the signed range are floating point.
        out.kind = Number::Kind::Float;
        out.float_value = -static_cast<double>(significand);
    } else {
        out.kind = Number::Kind::Signed;
        out.signed_value = negated;
    }
    return true;
}

// Expects the point as the next byte. Fraction digits are appended to the significand and the
// exponent drops by their count, so 1.25 becomes 125 with exponent -2. Once the significand is
// full, further fraction digits are dropped, since they lie below its last digit.
bool Reader::read_decimal(bool positive, std::uint64_t significand, int exponent, double& out) {
    eat(); // '.'
    int fraction_digits = 0;
    for (int c = peek(); is_digit(c); c = peek()) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (overflows_u64(significand, digit)) {
            while (is_digit(peek())) {
                eat();
            }
            const int next = peek();
            if (next == 'e' || next == 'E') {
                return read_exponent(positive, significand, exponent - fraction_digits, out);
            }
            return number_from_parts(positive, significand, exponent - fraction_digits, out);
        }
        eat();
        significand = significand * 10 + digit;
        ++fraction_digits;
    }
    // A point needs at least one digit after it, so 1. and 1.e5 fail; at the end of input the
    // error point is clamped to the input size.
    if (fraction_digits == 0) {
        return fail_at_next(index_ < size_ ? text::invalid_number : text::eof_value);
    }
    const int next = peek();
    if (next == 'e' || next == 'E') {
        return read_exponent(positive, significand, exponent - fraction_digits, out);
    }
    return number_from_parts(positive, significand, exponent - fraction_digits, out);
}

// Expects e or E as the next byte. The exponent is read as int32 and then added to the exponent
// the significand already carries.
bool Reader::read_exponent(bool positive, std::uint64_t significand, int exponent, double& out) {
    eat(); // 'e'
    bool positive_exponent = true;
    if (peek() == '+') {
        eat();
    } else if (peek() == '-') {
        eat();
        positive_exponent = false;
    }
    if (index_ == size_) {
        return fail_here(text::eof_value);
    }
    const int first = data_[index_++];
    if (!is_digit(first)) {
        return fail_here(text::invalid_number);
    }
    std::int32_t value = first - '0';
    for (int c = peek(); is_digit(c); c = peek()) {
        eat();
        const std::int32_t digit = c - '0';
        // An exponent too long for int32: with a non-zero significand and a positive exponent the
        // number is out of range; otherwise the remaining digits are skipped and the result is a
        // zero with the number's sign.
        if (overflows_i32(value, digit)) {
            if (significand != 0 && positive_exponent) {
                return fail_here(text::number_out_of_range);
            }
            while (is_digit(peek())) {
                eat();
            }
            out = positive ? 0.0 : -0.0;
            return true;
        }
        value = value * 10 + digit;
    }
    // The sum is formed in 64 bits and clamped, e.g. an exponent of 5 from dropped digits plus
    // e2147483647 stays at 2147483647 instead of wrapping.
    const std::int32_t final_exponent = positive_exponent
                                            ? saturating(std::int64_t{exponent} + value)
                                            : saturating(std::int64_t{exponent} - value);
    return number_from_parts(positive, significand, final_exponent, out);
}

// Converts the significand to double and scales it by one table power once the exponent's size is
// at most 308. Larger negative exponents first divide by 1e308, e.g. 5e-320 becomes 5 / 1e308 =
// 5e-308 with exponent -12, then 5e-320. A larger positive exponent fails unless the value is
// zero, and so does a product that becomes infinite, e.g. 2e308.
bool Reader::number_from_parts(bool positive, std::uint64_t significand, int exponent,
                               double& out) {
    const auto& powers = powers_of_ten();
    double value = static_cast<double>(significand);
    for (;;) {
        // Computed in 64 bits because a clamped exponent may be the int32 minimum, whose negation
        // does not fit in int32.
        const std::int64_t magnitude = exponent < 0 ? -std::int64_t{exponent} : exponent;
        if (magnitude < static_cast<std::int64_t>(powers.size())) {
            const double power = powers[static_cast<std::size_t>(magnitude)];
            if (exponent >= 0) {
                value *= power;
                if (std::isinf(value)) {
                    return fail_here(text::number_out_of_range);
                }
            } else {
                value /= power;
            }
            break;
        }
        // A zero value stays zero under any exponent, so 0e999999 is plain zero.
        if (value == 0.0) {
            break;
        }
        if (exponent >= 0) {
            return fail_here(text::number_out_of_range);
        }
        value /= 1e308;
        exponent += 308;
    }
    out = positive ? value : -value;
    return true;
}

// Checks the same grammar as read_number without building a value, so range limits do not apply:
// 1e999 passes here. Used on a digit or just after a consumed minus sign; an empty input or a
// non-digit fails.
bool Reader::skip_number() {
    const int first = index_ < size_ ? data_[index_] : 0;
    if (index_ < size_) {
        eat();
    }
    if (first == '0') {
        if (is_digit(peek())) {
            return fail_at_next(text::invalid_number);
        }
    } else if (first >= '1' && first <= '9') {
        while (is_digit(peek())) {
            eat();
        }
    } else {
        return fail_here(text::invalid_number);
    }

    if (peek() == '.') {
        eat();
        if (!is_digit(peek())) {
            return fail_at_next(text::invalid_number);
        }
        while (is_digit(peek())) {
            eat();
        }
    }
    if (peek() == 'e' || peek() == 'E') {
        eat();
        if (peek() == '+' || peek() == '-') {
            eat();
        }
        const int digit = index_ < size_ ? data_[index_] : 0;
        if (index_ < size_) {
            eat();
        }
        if (!is_digit(digit)) {
            return fail_here(text::invalid_number);
        }
        while (is_digit(peek())) {
            eat();
        }
    }
    return true;
}

// --- Values ---------------------------------------------------------------------------------

bool Reader::fail_invalid_type(std::string_view expected) {
    std::string found;
    switch (peek()) {
    case 'n':
        eat();
        if (!read_keyword_rest("ull")) {
            return false;
        }
        found = "null";
        break;
    case 't':
        eat();
        if (!read_keyword_rest("rue")) {
            return false;
        }
        found = "boolean `true`";
        break;
    case 'f':
        eat();
        if (!read_keyword_rest("alse")) {
            return false;
        }
        found = "boolean `false`";
        break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
        const bool positive = peek() != '-';
        if (!positive) {
            eat();
        }
        Number number;
        if (!read_number(positive, number)) {
            return false;
        }
        found = number.describe();
        break;
    }
    case '"': {
        eat();
        std::string_view value;
        if (!read_string(value)) {
            return false;
        }
        found = "string " + quoted_for_message(value);
        break;
    }
    case '[':
        found = "sequence";
        break;
    case '{':
        found = "map";
        break;
    default:
        return fail_at_next(text::expected_value);
    }
    std::string message = "invalid type: ";
    message += found;
    message += ", expected ";
    message += expected;
    return fail_at(index_, message);
}

// Skips one value of any depth with a loop and an explicit stack instead of recursion; the
// remaining_depth_ budget is not consulted. enclosing is the innermost open container, pushed onto
// skip_stack_ only when another container opens inside it. Example for [1,{}]: [ opens, 1 is read
// and the comma taken, { pushes [ and opens, } closes and pops [, ] closes and returns.
bool Reader::skip_value() {
    // Open containers below the innermost one, as their opening bytes.
    std::string& outer = skip_stack_;
    // clear keeps the buffer's capacity, so later calls reuse it.
    outer.clear();
    char enclosing = 0;
    for (;;) {
        const int c = skip_whitespace();
        char frame = 0;
        switch (c) {
        case -1:
            return fail_at_next(text::eof_value);
        case 'n':
            eat();
            if (!read_keyword_rest("ull")) {
                return false;
            }
            break;
        case 't':
            eat();
            if (!read_keyword_rest("rue")) {
                return false;
            }
            break;
        case 'f':
            eat();
            if (!read_keyword_rest("alse")) {
                return false;
            }
            break;
        case '-':
            eat();
            if (!skip_number()) {
                return false;
            }
            break;
        case '"':
            eat();
            if (!skip_string()) {
                return false;
            }
            break;
        case '[':
        case '{':
            if (enclosing != 0) {
                outer += enclosing;
                enclosing = 0;
            }
            eat();
            frame = static_cast<char>(c);
            break;
        default:
            if (!is_digit(c)) {
                return fail_at_next(text::expected_value);
            }
            if (!skip_number()) {
                return false;
            }
            break;
        }

        // After a scalar the current container may take a comma or close; after an opening bracket
        // accept_comma stays false, so the container may close at once or its first element
        // follows.
        bool accept_comma = false;
        if (frame == 0) {
            if (enclosing != 0) {
                frame = enclosing;
                enclosing = 0;
            } else if (!outer.empty()) {
                frame = outer.back();
                outer.pop_back();
            } else {
                return true; // a lone scalar
            }
            accept_comma = true;
        }

        // Close every container that ends here, up to the next element.
        for (;;) {
            const int next = skip_whitespace();
            if (next == ',' && accept_comma) {
                eat();
                break;
            }
            const bool closes = (next == ']' && frame == '[') || (next == '}' && frame == '{');
            if (!closes) {
                if (next < 0) {
                    return fail_at_next(frame == '[' ? text::eof_list : text::eof_object);
                }
                if (accept_comma) {
                    return fail_at_next(frame == '[' ? text::expected_list_comma_or_end
                                                     : text::expected_object_comma_or_end);
                }
                // A container just opened and not closed: its first element or key starts here.
                break;
            }
            eat();
            if (outer.empty()) {
                return true;
            }
            frame = outer.back();
            outer.pop_back();
            accept_comma = true;
        }

        // Inside an object, each element after a comma or an opening brace starts with a string
        // key and a colon.
        if (frame == '{') {
            const int quote = skip_whitespace();
            if (quote != '"') {
                return fail_at_next(quote < 0 ? text::eof_object : text::key_must_be_a_string);
            }
            eat();
            if (!skip_string()) {
                return false;
            }
            const int colon = skip_whitespace();
            if (colon != ':') {
                return fail_at_next(colon < 0 ? text::eof_object : text::expected_colon);
            }
            eat();
        }
        enclosing = frame;
    }
}

// --- Containers -----------------------------------------------------------------------------

bool Reader::enter_nesting() {
    // Each container entered spends one unit of remaining_depth_; reaching zero fails, so a
    // starting budget of n allows n - 1 open containers. The unit is not given back here.
    if (--remaining_depth_ == 0) {
        return fail_at_next(text::recursion_limit);
    }
    return true;
}

// Call with first set to true for a new list; the first element needs no comma and every later one
// does. End leaves the ] in place for end_array to consume; on Item, index_ stands on the
// element's first byte. A comma directly before ] is reported as a trailing comma.
Next Reader::next_element(bool& first) {
    int c = skip_whitespace();
    if (c == ']') {
        return Next::End;
    }
    if (c == ',' && !first) {
        eat();
        c = skip_whitespace();
    } else if (c < 0) {
        fail_at_next(text::eof_list);
        return Next::Failed;
    } else if (first) {
        first = false;
    } else {
        fail_at_next(text::expected_list_comma_or_end);
        return Next::Failed;
    }
    if (c == ']') {
        fail_at_next(text::trailing_comma);
        return Next::Failed;
    }
    if (c < 0) {
        fail_at_next(text::eof_value);
        return Next::Failed;
    }
    return Next::Item;
}

// Object form of next_element: on Item, key holds the read key, which may view scratch_ and so
// lasts only until the next read_string, and the colon is still unread.
Next Reader::next_key(bool& first, std::string_view& key) {
    int c = skip_whitespace();
    if (c == '}') {
        return Next::End;
    }
    if (c == ',' && !first) {
        eat();
        c = skip_whitespace();
    } else if (c < 0) {
        fail_at_next(text::eof_object);
        return Next::Failed;
    } else if (first) {
        first = false;
    } else {
        fail_at_next(text::expected_object_comma_or_end);
        return Next::Failed;
    }
    switch (c) {
    case '"':
        eat();
        return read_string(key) ? Next::Item : Next::Failed;
    case '}':
        fail_at_next(text::trailing_comma);
        return Next::Failed;
    case -1:
        fail_at_next(text::eof_value);
        return Next::Failed;
    default:
        fail_at_next(text::key_must_be_a_string);
        return Next::Failed;
    }
}

bool Reader::read_colon() {
    const int c = skip_whitespace();
    if (c == ':') {
        eat();
        return true;
    }
    return fail_at_next(c < 0 ? text::eof_object : text::expected_colon);
}

// Expects the closing bracket once no more elements are wanted. After a comma it looks ahead only
// to choose the message: ] gives a trailing comma, anything else trailing characters.
bool Reader::end_array() {
    const int c = skip_whitespace();
    if (c == ']') {
        eat();
        return true;
    }
    if (c == ',') {
        eat();
        return fail_at_next(skip_whitespace() == ']' ? text::trailing_comma
                                                     : text::trailing_characters);
    }
    return fail_at_next(c < 0 ? text::eof_list : text::trailing_characters);
}

// A comma is not consumed here, so the error point falls on the byte after it.
bool Reader::end_object() {
    const int c = skip_whitespace();
    if (c == '}') {
        eat();
        return true;
    }
    if (c == ',') {
        return fail_at_next(text::trailing_comma);
    }
    return fail_at_next(c < 0 ? text::eof_object : text::trailing_characters);
}

// Only whitespace may follow the top-level value.
bool Reader::finish() {
    if (skip_whitespace() >= 0) {
        return fail_at_next(text::trailing_characters);
    }
    return true;
}

// --- Message helpers ------------------------------------------------------------------------

std::string quoted_for_message(std::string_view utf8) {
    std::string out = "\"";
    const auto* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        std::uint32_t c = *p;
        std::size_t length = 1;
        if (c >= 0xF0) {
            length = 4;
            c &= 0x07;
        } else if (c >= 0xE0) {
            length = 3;
            c &= 0x0F;
        } else if (c >= 0xC0) {
            length = 2;
            c &= 0x1F;
        }
        length = std::min<std::size_t>(length, static_cast<std::size_t>(end - p));
        for (std::size_t i = 1; i < length; ++i) {
            c = (c << 6) | (p[i] & 0x3F);
        }
        switch (c) {
        case '\0':
            out += "\\0";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        default:
            if (c < 0x20 || c == 0x7F || (c >= 0x80 && !prints_as_itself(c))) {
                char hex[8];
                auto hex_end = std::to_chars(hex, hex + sizeof hex, c, 16).ptr;
                out += "\\u{";
                out.append(hex, hex_end);
                out += '}';
            } else {
                out.append(reinterpret_cast<const char*>(p), length);
            }
        }
        p += length;
    }
    out += '"';
    return out;
}

std::string shortest_double_text(double value) {
    // NaN gets no sign; other values keep the sign bit, so -0.0 prints as -0.
    if (std::isnan(value)) {
        return "NaN";
    }
    std::string out = std::signbit(value) ? "-" : "";
    value = std::fabs(value);
    if (std::isinf(value)) {
        return out + "inf";
    }
    if (value == 0.0) {
        return out + "0";
    }
    // Shortest digits d.ddd and the power of ten of the first digit, laid out positionally:
    // the digits that round-trip, then zeros up to the decimal point (2^64 is
    // "18446744073709552000", not its exact value).
    char buffer[64];
    // Scientific to_chars with no precision gives the shortest digits that round-trip. Example:
    // 0.001 yields 1e-03, so digits 1, exponent -3, point -2, written as 0.001; 1234.5 yields
    // 1.2345e+03 and becomes 1234.5.
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    const auto e = scientific.find('e');
    std::string digits(1, scientific[0]);
    // A dot at index 1 exists only when there is more than one digit; it is skipped.
    if (e > 1) {
        digits.append(scientific.substr(2, e - 2));
    }
    std::string_view exponent_text = scientific.substr(e + 1);
    // from_chars does not accept a leading plus sign, so it is removed; a minus sign is parsed.
    if (exponent_text.front() == '+') {
        exponent_text.remove_prefix(1);
    }
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1; // digits before the decimal point
    if (point >= length) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
    } else if (point > 0) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    }
    return out;
}

} // namespace qel::json
