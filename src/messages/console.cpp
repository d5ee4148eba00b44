/*
 * Builds the console's two line writers. By default each one sends its line to stderr or stdout
 * through write_line. also_logged_to wraps both writers so that every line goes first to its
 * stream and then to one shared SupportLog.
 */
#include "messages/console.hpp"

#include "messages/support_log.hpp"

#include <cstdio>

namespace qel {
namespace {
// One call per line: the stream's own lock keeps it whole against another thread's line.
void write_line(std::FILE* stream, std::string_view line) {
    // The line and its line feed are joined into one buffer so a single fwrite carries both, and
    // the flush puts the line out before the call returns.
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

Console::LineWriter logged(Console::LineWriter to_stream, std::shared_ptr<SupportLog> log) {
    // Both wrappers copy the same shared_ptr, which keeps the log alive for as long as any copy of
    // the console holds it.
    return [to_stream = std::move(to_stream), log = std::move(log)](std::string_view line) {
        to_stream(line);
        log->write_line(line);
    };
}
} // namespace

Console::Console()
    : error_line_([](std::string_view line) { write_line(stderr, line); }),
      output_line_([](std::string_view line) { write_line(stdout, line); }) {}

Console Console::also_logged_to(std::shared_ptr<SupportLog> log) const {
    if (!log)
        return *this;
    return Console(logged(error_line_, log), logged(output_line_, log));
}

} // namespace qel
