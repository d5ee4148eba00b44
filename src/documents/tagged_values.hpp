#pragma once
// Pieces shared by the two document readers: string values and the tagged values that are
// either a bare name ("Online") or an object of one member ({"Directory": {...}}).

#include "documents/json_reader.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace qel::json {

// Reads a string value; `expected` names what the caller wanted in a wrong-type message.
inline bool read_string_view(Reader& reader, std::string_view& out, std::string_view expected) {
    const int c = reader.skip_whitespace();
    if (c == '"') {
        reader.eat();
        return reader.read_string(out);
    }
    if (c < 0) {
        return reader.fail_at_next(text::eof_value);
    }
    return reader.fail_invalid_type(expected);
}

inline std::string unknown_variant(std::string_view found, std::string_view allowed) {
    std::string message = "unknown variant `";
    message += found;
    message += "`, expected ";
    message += allowed;
    return message;
}

// Reads the name of a tagged value and finds it among `names`; fails on an unknown one.
template <std::size_t N>
bool read_variant_name(Reader& reader, const std::array<std::string_view, N>& names,
                       std::string_view allowed, std::size_t& index) {
    std::string_view name;
    if (!read_string_view(reader, name, "variant identifier")) {
        return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (name == names[i]) {
            index = i;
            return true;
        }
    }
    return reader.fail_here(unknown_variant(name, allowed));
}

// Both tagged values are either a bare name or an object of one member {"Name": value}.
// Reads the start of that; `read_value` reads the member's value.
template <std::size_t N, typename ReadValue, typename BareName>
bool read_tagged(Reader& reader, const std::array<std::string_view, N>& names,
                 std::string_view allowed, ReadValue read_value, BareName bare_name) {
    std::size_t index = 0;
    const int c = reader.skip_whitespace();
    if (c == '"') {
        return read_variant_name(reader, names, allowed, index) && bare_name(index);
    }
    if (c != '{') {
        return reader.fail_at_next(c < 0 ? text::eof_value : text::expected_value);
    }
    if (!reader.enter_nesting()) {
        return false;
    }
    reader.eat();
    if (!read_variant_name(reader, names, allowed, index) || !reader.read_colon() ||
        !read_value(index)) {
        return false;
    }
    reader.leave_nesting();
    const int close = reader.skip_whitespace();
    if (close == '}') {
        reader.eat();
        return true;
    }
    return reader.fail_here(close < 0 ? text::eof_object : text::expected_value);
}

} // namespace qel::json
