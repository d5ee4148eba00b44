/*
 * Parses and resolves URLs in one pass over the trimmed input. UrlParser::run picks a route by
 * scheme and base: an opaque path for non-special schemes, a relative resolution against the base,
 * or an authority followed by a path. Each route fills the Url's fields and the shared segments_
 * list, then ends in finish_query_fragment, which rebuilds the path, encodes query and fragment
 * and serialises everything into str(). Url::parse runs without a base, and Url::join uses the URL
 * itself as the base.
 */
#include "url.hpp"

#include "text/ascii.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace qel {
namespace {

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_slash(char c, bool special) {
    return c == '/' || (special && c == '\\');
}

enum class EncodeSet { Path, Query, SpecialQuery, Fragment, Userinfo };

// Bytes below space or above tilde are encoded whatever the set; the sets differ only in printable
// characters, with Userinfo the widest.
bool needs_encoding(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E)
        return true;
    switch (set) {
    case EncodeSet::Fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
               c == '{' || c == '}';
    case EncodeSet::Userinfo:
        return std::string_view(" \"#<>?`{}/:;=@[\\]^|").find(static_cast<char>(c)) !=
               std::string_view::npos;
    }
    return false;
}

// Each encoded byte becomes '%' followed by two characters taken from upper_hex_digits by its high
// and low four bits.
void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    for (unsigned char c : text) {
        if (needs_encoding(c, set)) {
            out += '%';
            out += upper_hex_digits[c >> 4];
            out += upper_hex_digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

// A dot may be percent-encoded in either case, so "%2E" resolves like "." and ".%2e" like "..".
bool is_single_dot(std::string_view s) {
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
           equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

// A '%' not followed by two hex digits is kept as it stands, so "%zz" and a trailing "%4" pass
// through unchanged.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_digit_value(s[i + 1]) >= 0 &&
            hex_digit_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits a serialised path after one leading slash: "/a/b" gives a and b, "/" gives one empty
// segment, and "" gives none. Empty segments between slashes are kept.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> segments;
    if (path.empty())
        return segments;
    std::size_t start = path.front() == '/' ? 1 : 0;
    while (true) {
        auto end = path.find('/', start);
        segments.emplace_back(
            path.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return segments;
}

} // namespace

class UrlParser {
public:
    // When the input is only controls and spaces, nothing is kept, so the run then needs a base.
    explicit UrlParser(std::string_view input) {
        // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
        auto first = input.find_first_not_of(c0_or_space());
        auto last = input.find_last_not_of(c0_or_space());
        if (first == std::string_view::npos)
            return;
        for (char c : input.substr(first, last - first + 1))
            if (c != '\t' && c != '\n' && c != '\r')
                input_ += c;
    }

    std::expected<Url, std::string> run(const Url* base) {
        std::size_t pos = 0;
        if (auto scheme = read_scheme(); scheme) {
            url_.scheme_ = *scheme;
            pos = scheme->size() + 1;
            if (!is_special(url_.scheme_))
                return opaque(pos);
            if (base && base->scheme_ == url_.scheme_ && !starts_with_slashes(pos))
                return relative(*base, pos);
            while (pos < input_.size() && is_slash(input_[pos], true))
                ++pos;
            return authority(pos);
        }
        if (!base)
            return std::unexpected(std::string("relative URL without a base"));
        url_.scheme_ = base->scheme_;
        return relative(*base, pos);
    }

private:
    // Holds all 32 C0 control characters, NUL included, plus space. The view is built with an
    // explicit size so the NUL is not taken as its end.
    static std::string_view c0_or_space() {
        static constexpr std::array<char, 33> chars = [] {
            std::array<char, 33> a{};
            for (int i = 0; i < 32; ++i)
                a[i] = static_cast<char>(i);
            a[32] = ' ';
            return a;
        }();
        return {chars.data(), chars.size()};
    }

    bool special() const { return is_special(url_.scheme_); }

    bool starts_with_slashes(std::size_t pos) const {
        return pos + 1 < input_.size() && is_slash(input_[pos], true) &&
               is_slash(input_[pos + 1], true);
    }

    // The scheme must start with a letter and end at the first ':'. Any other character before
    // that means there is no scheme. The result is lowercased, so "HTTP:" matches "http".
    std::optional<std::string> read_scheme() const {
        if (input_.empty() || !is_alpha(input_[0]))
            return std::nullopt;
        std::string scheme;
        for (char c : input_) {
            if (c == ':')
                return scheme;
            if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'))
                return std::nullopt;
            scheme += ascii_lower(c);
        }
        return std::nullopt;
    }

    // Everything up to '?' or '#' is the path, kept as one string and never split into segments.
    std::expected<Url, std::string> opaque(std::size_t pos) {
        url_.opaque_path_ = true;
        auto rest = std::string_view(input_).substr(pos);
        auto end = rest.find_first_of("?#");
        append_encoded(url_.path_, rest.substr(0, end), EncodeSet::Fragment);
        return finish_query_fragment(rest, end);
    }

    std::expected<Url, std::string> relative(const Url& base, std::size_t pos) {
        if (base.opaque_path_)
            return std::unexpected(std::string("relative URL with a cannot-be-a-base base"));
        if (starts_with_slashes(pos)) {
            pos += 2;
            while (pos < input_.size() && is_slash(input_[pos], true))
                ++pos;
            return authority(pos);
        }
        url_.userinfo_ = base.userinfo_;
        url_.host_ = base.host_;
        url_.port_ = base.port_;
        if (pos < input_.size() && is_slash(input_[pos], special()))
            return path(pos);
        segments_ = split_path(base.path_);
        if (pos == input_.size()) {
            url_.query_ = base.query_;
            return finish_path_only();
        }
        if (input_[pos] == '?')
            return finish_query_fragment(std::string_view(input_).substr(pos), 0);
        if (input_[pos] == '#') {
            url_.query_ = base.query_;
            return finish_query_fragment(std::string_view(input_).substr(pos), 0);
        }
        if (!segments_.empty())
            segments_.pop_back();
        return path(pos, /*leading_slash=*/false);
    }

    // The authority ends at the first slash, '?' or '#' (or a backslash, for special schemes). Its
    // last '@' splits off the userinfo, so "u@x@h" has host h and userinfo "u@x" with that '@'
    // percent-encoded.
    std::expected<Url, std::string> authority(std::size_t pos) {
        auto rest = std::string_view(input_).substr(pos);
        auto end = std::min(rest.find_first_of(special() ? "/\\?#" : "/?#"), rest.size());
        auto auth = rest.substr(0, end);
        if (auto at = auth.rfind('@'); at != std::string_view::npos) {
            auto userinfo = auth.substr(0, at);
            append_encoded(url_.userinfo_, userinfo, EncodeSet::Userinfo);
            auth = auth.substr(at + 1);
        }
        std::string_view host = auth, port;
        // A bracketed host may be followed only by ':' and a port. For other hosts the last colon
        // splits off the port, so "h:" leaves an empty port and none is stored.
        if (!auth.empty() && auth.front() == '[') {
            auto close = auth.find(']');
            if (close == std::string_view::npos)
                return std::unexpected(std::string("invalid IPv6 address"));
            host = auth.substr(0, close + 1);
            if (close + 1 < auth.size()) {
                if (auth[close + 1] != ':')
                    return std::unexpected(std::string("invalid port number"));
                port = auth.substr(close + 2);
            }
        } else if (auto colon = auth.rfind(':'); colon != std::string_view::npos) {
            host = auth.substr(0, colon);
            port = auth.substr(colon + 1);
        }
        if (host.empty())
            return std::unexpected(std::string("empty host"));
        if (auto parsed = parse_host(host); !parsed)
            return std::unexpected(parsed.error());
        // The port must be decimal digits only, up to 65535, so "+80", "8a" and "70000" all fail.
        if (!port.empty()) {
            unsigned value = 0;
            auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
            if (ec != std::errc() || p != port.data() + port.size() || value > 65535)
                return std::unexpected(std::string("invalid port number"));
            if (default_port(url_.scheme_) != value)
                url_.port_ = static_cast<std::uint16_t>(value);
        }
        if (pos + end == input_.size())
            return finish_path_only();
        return path(pos + end);
    }

    // Only the characters inside the brackets are checked, as hex digits, colons and dots. The
    // address is stored with its brackets, lowercased.
    std::expected<void, std::string> parse_host(std::string_view host) {
        if (host.front() == '[') {
            for (char c : host.substr(1, host.size() - 2))
                if (!(hex_digit_value(c) >= 0 || c == ':' || c == '.'))
                    return std::unexpected(std::string("invalid IPv6 address"));
            url_.host_ = std::string(host);
            std::transform(url_.host_.begin(), url_.host_.end(), url_.host_.begin(), ascii_lower);
            return {};
        }
        // The domain is percent-decoded before checking, so an encoded forbidden character is
        // refused as if written plainly, and so is any byte of 0x80 or above.
        std::string decoded = percent_decode(host);
        for (char& c : decoded) {
            auto u = static_cast<unsigned char>(c);
            if (u >= 0x80)
                return std::unexpected(std::string("international host names are not supported"));
            if (u <= 0x20 || u == 0x7F ||
                std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
                return std::unexpected(std::string("invalid domain character"));
            c = ascii_lower(c);
        }
        url_.host_ = decoded;
        return {};
    }

    // Parses the path starting at `pos` (which may point at a slash), then query and fragment.
    std::expected<Url, std::string> path(std::size_t pos, bool leading_slash = true) {
        if (leading_slash && pos < input_.size() && is_slash(input_[pos], special()))
            ++pos;
        auto rest = std::string_view(input_).substr(pos);
        auto end = std::min(rest.find_first_of("?#"), rest.size());
        auto path = rest.substr(0, end);
        std::size_t start = 0;
        while (true) {
            std::size_t stop = start;
            while (stop < path.size() && !is_slash(path[stop], special()))
                ++stop;
            auto segment = path.substr(start, stop - start);
            bool last = stop >= path.size();
            // A ".." pops one segment. When ".." or "." is the last segment, an empty one is
            // added, so "/a/b/.." and "/a/." both serialise as "/a/".
            if (is_double_dot(segment)) {
                if (!segments_.empty())
                    segments_.pop_back();
                if (last)
                    segments_.emplace_back();
            } else if (is_single_dot(segment)) {
                if (last)
                    segments_.emplace_back();
            } else {
                std::string encoded;
                append_encoded(encoded, segment, EncodeSet::Path);
                segments_.push_back(std::move(encoded));
            }
            if (last)
                break;
            start = stop + 1;
        }
        return finish_query_fragment(rest, end);
    }

    std::expected<Url, std::string> finish_path_only() {
        return finish_query_fragment({}, std::string_view::npos);
    }

    // `rest` from index `at` holds "?query#fragment", "#fragment" or nothing.
    std::expected<Url, std::string> finish_query_fragment(std::string_view rest, std::size_t at) {
        // The path is rebuilt from segments_ with one "/" before every segment. For a special
        // scheme, an empty result becomes "/".
        if (!url_.opaque_path_) {
            url_.path_.clear();
            for (const auto& segment : segments_)
                url_.path_ += "/" + segment;
            if (url_.path_.empty() && special())
                url_.path_ = "/";
        }
        if (at < rest.size()) {
            auto tail = rest.substr(at);
            auto hash = tail.find('#');
            // The query runs from after '?' up to the '#'. For "?a#b", hash is 2 and the length
            // hash - 1 skips the '?', giving "a".
            if (tail.front() == '?') {
                std::string query;
                append_encoded(query,
                               tail.substr(1, hash == std::string_view::npos ? hash : hash - 1),
                               special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                url_.query_ = std::move(query);
            }
            if (hash != std::string_view::npos) {
                std::string fragment;
                append_encoded(fragment, tail.substr(hash + 1), EncodeSet::Fragment);
                url_.fragment_ = std::move(fragment);
            }
        }
        url_.serialize();
        return std::move(url_);
    }

    std::string input_;
    Url url_;
    std::vector<std::string> segments_;
};

std::expected<Url, std::string> Url::parse(std::string_view input) {
    return UrlParser(input).run(nullptr);
}

std::expected<Url, std::string> Url::join(std::string_view reference) const {
    return UrlParser(reference).run(this);
}

std::uint16_t Url::port_or_default() const {
    return port_.value_or(default_port(scheme_).value_or(0));
}

// The directory's path must end in '/', so "/d/" contains "/d/f". A path of "/d" would also prefix
// "/dx" and is refused. Ports are compared as stored.
bool Url::is_within(const Url& directory) const {
    return !opaque_path_ && !directory.opaque_path_ && scheme_ == directory.scheme_ &&
           userinfo_ == directory.userinfo_ && host_ == directory.host_ &&
           port_ == directory.port_ && !query_ && !fragment_ && !directory.fragment_ &&
           path_.starts_with(directory.path_) && directory.path_.ends_with('/');
}

void Url::serialize() {
    serialized_ = scheme_ + ":";
    if (!opaque_path_) {
        serialized_ += "//";
        if (!userinfo_.empty())
            serialized_ += userinfo_ + "@";
        serialized_ += host_;
        if (port_)
            serialized_ += ":" + std::to_string(*port_);
    }
    serialized_ += path_;
    if (query_)
        serialized_ += "?" + *query_;
    if (fragment_)
        serialized_ += "#" + *fragment_;
}

} // namespace qel
