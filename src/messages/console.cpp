#include "messages/console.hpp"

#include <cstdio>

namespace qel {
namespace {
void write_line(std::FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
} // namespace

Console::Console()
    : error_line_([](std::string_view line) { write_line(stderr, line); }),
      output_line_([](std::string_view line) { write_line(stdout, line); }) {}

} // namespace qel
