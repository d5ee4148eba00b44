#include "steps/verified_fetch.hpp"

#include "download/download.hpp"
#include "files/file_digest.hpp"
#include "files/utf8_path.hpp"
#include "steps/fetch_ahead.hpp"

#include <qel/filesys/operations.hpp>
#include <qel/filesys/whole_file.hpp>

namespace qel {

namespace {

std::string in_use_cause(const std::filesystem::path& file) {
    return utf8_of(file) + " is in use by another program";
}

std::expected<std::vector<std::uint8_t>, std::string>
verified(std::expected<std::vector<std::uint8_t>, TransferError> bytes, const Url& url,
         std::string_view listed_digest) {
    if (!bytes)
        return std::unexpected(bytes.error().display_text());
    auto digest = digest_of_bytes(*bytes);
    if (!digest)
        return std::unexpected(digest.error().message());
    if (!digest_matches_ignoring_case(*digest, listed_digest))
        return std::unexpected("Downloaded file does not match its digest: " + url.str());
    return *std::move(bytes);
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string>
fetch_verified(HttpClient& client, const Url& url, std::string_view listed_digest) {
    return verified(download_bytes(client, url), url, listed_digest);
}

std::expected<std::vector<std::uint8_t>, std::string>
fetch_verified(const StepContext& context, const Url& url, std::string_view listed_digest) {
    if (context.fetch_ahead)
        if (auto ahead = context.fetch_ahead->body_for(url, listed_digest))
            return verified(*std::move(ahead), url, listed_digest);
    return fetch_verified(context.http_client, url, listed_digest);
}

std::expected<void, std::string> fetch_verified_into(const StepContext& context, const Url& url,
                                                     std::string_view listed_digest,
                                                     const std::filesystem::path& target,
                                                     const std::function<void()>& before_writing) {
    auto bytes = fetch_verified(context, url, listed_digest);
    if (!bytes)
        return std::unexpected(bytes.error());
    before_writing();
    context.leftovers.before_writing_in(target.parent_path());
    if (auto written = filesys::write_file_atomically(target, *bytes, context.in_use_patience);
        !written) {
        if (filesys::is_in_use_error(written.error()))
            return std::unexpected(in_use_cause(target));
        return std::unexpected(filesys::error_text(written.error()));
    }
    return {};
}

} // namespace qel
