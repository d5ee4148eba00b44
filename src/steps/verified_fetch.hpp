#pragma once
// Nothing downloaded is written before it matches the list: a damaged or substituted file (the
// launcher above all) never reaches the disk. A file the list binds by size and SHA-256 (a
// signed release) is stopped as soon as it runs past its size, and needs its SHA-256 too.

#include "download/download.hpp"
#include "download/http_client.hpp"
#include "steps/listed_content.hpp"
#include "steps/step_context.hpp"
#include "url.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// How long a body of `listed` fetched from `url` may run; none when the list gives no size.
std::optional<SizeLimit> size_limit(const Url& url, const ListedContent& listed);

// The body of `url` when it is what the list says; the error is the failure's text.
std::expected<std::vector<std::uint8_t>, std::string>
fetch_verified(HttpClient& client, const Url& url, const ListedContent& listed);

// The same, taken from what the walk fetched ahead when it holds this very fetch.
std::expected<std::vector<std::uint8_t>, std::string>
fetch_verified(const StepContext& context, const Url& url, const ListedContent& listed);

// The same, written over `target` in one atomic replace (after the leftovers of the target's
// directory have gone). `before_writing` runs once the body is verified, just before the write.
std::expected<void, std::string> fetch_verified_into(
    const StepContext& context, const Url& url, const ListedContent& listed,
    const std::filesystem::path& target, const std::function<void()>& before_writing = [] {});

} // namespace qel
