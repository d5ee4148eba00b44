/*
 * Downloads a listed file and checks it against its list entry before the bytes are handed back or
 * written. The context overload first takes a body that the walk fetched ahead. Otherwise it
 * downloads with a cap taken from size_limit. Either way the bytes pass through verified, which
 * checks the bound size and SHA-256 when the list gives them and then always checks the list
 * digest. fetch_verified_into adds the write: the caller's callback, the leftover sweep of the
 * target's directory, then an atomic replace that turns an in-use failure into a cause naming the
 * file.
 */
#include "steps/verified_fetch.hpp"

#include "download/download.hpp"
#include "files/file_digest.hpp"
#include "files/utf8_path.hpp"
#include "signing/content_check.hpp"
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
         const ListedContent& listed) {
    // A transfer error is passed on as its display text, so every caller handles a single string
    // error type.
    if (!bytes)
        return std::unexpected(bytes.error().display_text());
    if (listed.bound) {
        // The length is compared before hashing, so a body of the wrong size fails without
        // computing its SHA-256.
        if (bytes->size() != listed.bound->size)
            return std::unexpected("Downloaded file does not match its listed size: " + url.str());
        auto measured = signing::measure(*bytes);
        if (!measured)
            return std::unexpected(measured.error().display_text());
        if (measured->sha256 != listed.bound->sha256)
            return std::unexpected("Downloaded file does not match its SHA-256: " + url.str());
    }
    // The list digest is checked for every file, bound or not; case is ignored, so an upper-case
    // and a lower-case hex digest of the same bytes match.
    auto digest = digest_of_bytes(*bytes);
    if (!digest)
        return std::unexpected(digest.error().message());
    if (!digest_matches_ignoring_case(*digest, listed.digest))
        return std::unexpected("Downloaded file does not match its digest: " + url.str());
    return *std::move(bytes);
}

} // namespace

std::optional<SizeLimit> size_limit(const Url& url, const ListedContent& listed) {
    // With no bound there is no cap and the body may be any length; only the digest check
    // afterwards applies.
    if (!listed.bound)
        return std::nullopt;
    return SizeLimit{listed.bound->size,
                     "Downloaded file is larger than its listed size: " + url.str()};
}

std::expected<std::vector<std::uint8_t>, std::string>
fetch_verified(HttpClient& client, const Url& url, const ListedContent& listed) {
    // download_bytes takes a pointer, so the limit lives in this frame; null means no cap.
    std::optional<BodySizeLimit> check;
    if (auto limit = size_limit(url, listed))
        check.emplace(*std::move(limit));
    return verified(download_bytes(client, url, {}, check ? &*check : nullptr), url, listed);
}

std::expected<std::vector<std::uint8_t>, std::string>
fetch_verified(const StepContext& context, const Url& url, const ListedContent& listed) {
    // A body fetched ahead goes through the same verified checks as a fresh download; when
    // body_for has nothing for this url and entry, the fetch is made now.
    if (context.fetch_ahead)
        if (auto ahead = context.fetch_ahead->body_for(url, listed))
            return verified(*std::move(ahead), url, listed);
    return fetch_verified(context.http_client, url, listed);
}

std::expected<void, std::string> fetch_verified_into(const StepContext& context, const Url& url,
                                                     const ListedContent& listed,
                                                     const std::filesystem::path& target,
                                                     const std::function<void()>& before_writing) {
    auto bytes = fetch_verified(context, url, listed);
    if (!bytes)
        return std::unexpected(bytes.error());
    // The callback and the sweep run only after verification, so a failed or mismatched download
    // leaves the target's directory untouched.
    before_writing();
    context.leftovers.before_writing_in(target.parent_path());
    if (auto written = filesys::write_file_atomically(target, *bytes, context.in_use_patience);
        !written) {
        // An in-use failure is reported by the file's name; every other write error keeps the file
        // system's own text.
        if (filesys::is_in_use_error(written.error()))
            return std::unexpected(in_use_cause(target));
        return std::unexpected(filesys::error_text(written.error()));
    }
    return {};
}

} // namespace qel
