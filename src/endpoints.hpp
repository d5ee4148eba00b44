#pragma once
// The patch server endpoints, joined once from the server's base URL.

#include "url.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace qel {

struct Endpoints {
    Url server_url;
    Url base_dir_url;
    Url base_game_url;
    Url patch_list_url;
    Url status_url;
    Url patch_url;
    // A signed release's statement and signature, fetched only when a release key is built in.
    Url release_statement_url;
    Url release_signature_url;

    // `host` is a host name or host:port; the error is the URL parser's text.
    static std::expected<Endpoints, std::string> for_host(std::string_view host);
};

} // namespace qel
