#pragma once
// How the steps of `qel-publish build` report what went wrong: a text for the operator.

#include "files/utf8_path.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace qel::publish {

struct Failure {
    std::string text;
    int signal = 0; // the build stopped on this signal (Ctrl-C): not a failure of its own
};

template <class T> using Result = std::expected<T, Failure>;

inline std::unexpected<Failure> fail(std::string text) {
    return std::unexpected(Failure{std::move(text)});
}

inline std::unexpected<Failure> interrupted(int signal) {
    return std::unexpected(Failure{"interrupted; the new tree was removed", signal});
}

// Paths in messages are UTF-8 on every system.
inline std::string quoted(const std::filesystem::path& path) {
    return "\"" + utf8_of(path) + "\"";
}

} // namespace qel::publish
