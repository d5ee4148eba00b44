#pragma once
// Nothing downloaded is written before it matches the list: a damaged or substituted file (the
// launcher above all) never reaches the disk.

#include "download/http_client.hpp"
#include "steps/step_context.hpp"
#include "url.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The body of `url` when its MD5 matches `listed_digest`; the error is the failure's text.
std::expected<std::vector<std::uint8_t>, std::string>
fetch_verified(HttpClient& client, const Url& url, std::string_view listed_digest);

// The same, taken from what the walk fetched ahead when it holds this very fetch.
std::expected<std::vector<std::uint8_t>, std::string>
fetch_verified(const StepContext& context, const Url& url, std::string_view listed_digest);

// The same, written over `target` in one atomic replace (after the leftovers of the target's
// directory have gone). `before_writing` runs once the body is verified, just before the write.
std::expected<void, std::string> fetch_verified_into(
    const StepContext& context, const Url& url, std::string_view listed_digest,
    const std::filesystem::path& target, const std::function<void()>& before_writing = [] {});

} // namespace qel
