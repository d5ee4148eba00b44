/*
 * Builds every patch server URL from one host. The server root is parsed first, and each endpoint
 * is then joined onto the URL it lies under: the server, base_dir or meta. The first failing parse
 * or join stops the build and passes on its error text.
 */
#include "endpoints.hpp"

#include "server_layout.hpp"

namespace qel {

std::expected<Endpoints, std::string> Endpoints::for_host(std::string_view host) {
    // A "host:port" form works because it lands where the URL's authority goes; a host the parser
    // rejects ends here with its error.
    auto server =
        Url::parse("https://" + std::string(host) + "/" + std::string(layout::server_root));
    if (!server)
        return std::unexpected(server.error());
    // Joined in this order, each from the URL it names; the meta URL is not kept.
    auto base_dir = server->join(layout::base_dir);
    if (!base_dir)
        return std::unexpected(base_dir.error());
    // Joined onto base_dir rather than the server URL, so the base game archive lies inside that
    // directory.
    auto base_game = base_dir->join(layout::base_game_zip);
    if (!base_game)
        return std::unexpected(base_game.error());
    auto meta = server->join(layout::meta_dir);
    if (!meta)
        return std::unexpected(meta.error());
    auto patch_list = meta->join(layout::patch_list_file);
    if (!patch_list)
        return std::unexpected(patch_list.error());
    auto status = meta->join(layout::status_file);
    if (!status)
        return std::unexpected(status.error());
    auto patch = server->join(layout::patch_dir);
    if (!patch)
        return std::unexpected(patch.error());
    auto release_statement = meta->join(layout::release_statement_file);
    if (!release_statement)
        return std::unexpected(release_statement.error());
    auto release_signature = meta->join(layout::release_signature_file);
    if (!release_signature)
        return std::unexpected(release_signature.error());
    // The aggregate is filled positionally, so this order must match the declaration order of
    // Endpoints' members.
    return Endpoints{*std::move(server),
                     *std::move(base_dir),
                     *std::move(base_game),
                     *std::move(patch_list),
                     *std::move(status),
                     *std::move(patch),
                     *std::move(release_statement),
                     *std::move(release_signature)};
}

} // namespace qel
