#pragma once
// Absolute URLs and their relative joins, following the WHATWG URL rules for the parts the
// launcher uses: http and https URLs, percent-encoding, "\" as "/", and "." / ".." segments.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

class Url {
public:
    // Parses an absolute URL; the error is a short English text.
    static std::expected<Url, std::string> parse(std::string_view input);

    // Resolves `reference` against this URL, as a browser resolves a link on a page.
    std::expected<Url, std::string> join(std::string_view reference) const;

    // True when this URL lies below `directory`: same origin, the directory's path as a prefix,
    // and neither a query nor a fragment.
    bool is_within(const Url& directory) const;

    const std::string& str() const { return serialized_; }
    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }
    std::optional<std::uint16_t> port() const { return port_; }
    std::uint16_t port_or_default() const;
    // The path as serialised, always starting with "/" for http(s) URLs.
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    bool operator==(const Url& other) const { return serialized_ == other.serialized_; }

private:
    friend class UrlParser;
    void serialize();

    std::string scheme_;
    std::string userinfo_;
    std::string host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    bool opaque_path_ = false;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    std::string serialized_;
};

} // namespace qel
