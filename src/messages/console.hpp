#pragma once
// Where diagnostic lines go: standard error, and the few named lines that go to standard
// output; with a support log, also there. Injected so that tests can read exactly what the
// launcher wrote.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qel {

class SupportLog;

class Console {
public:
    using LineWriter = std::function<void(std::string_view line)>;

    // Writes to the process's standard error and standard output, one flushed line at a time,
    // each line whole even when two threads write at once.
    Console();
    Console(LineWriter error_line, LineWriter output_line)
        : error_line_(std::move(error_line)), output_line_(std::move(output_line)) {}

    // This console, with every line of both kinds also written to `log` (none: unchanged).
    // The streams get exactly the lines they got without it.
    Console also_logged_to(std::shared_ptr<SupportLog> log) const;

    // Each call writes `line` followed by a line feed.
    void error_line(std::string_view line) const { error_line_(line); }
    void output_line(std::string_view line) const { output_line_(line); }

private:
    LineWriter error_line_;
    LineWriter output_line_;
};

} // namespace qel
