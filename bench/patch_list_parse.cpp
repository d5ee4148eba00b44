// Reading speed of the patch list: a generated list of 100,000 entries (nested directories,
// loose files with 32-digit digests, archives with members), read repeatedly. Prints MB/s.
//
//   bench_patch_list_parse [indented|compact] [repetitions]
//
// One form per run: the allocator's state after reading one form's trees skews the other's.

#include "documents/patch_list.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Deterministic digests, so every run reads the same bytes.
class DigestSource {
public:
    // Each of the 32 hex digits advances the 64-bit state once and takes its top 4 bits.
    std::string next() {
        static constexpr char hex[] = "0123456789abcdef";
        std::string digest(32, '0');
        for (auto& c : digest) {
            // Unsigned arithmetic wraps modulo 2^64.
            state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
            c = hex[(state_ >> 60) & 0xF];
        }
        return digest;
    }

private:
    std::uint64_t state_ = 42;
};

// Indented and compact output carry the same tokens; only line_break differs, adding a newline and
// two spaces per nesting level in the indented form.
class ListWriter {
public:
    explicit ListWriter(bool indented) : indented_(indented) {}

    // Depth rises before the break, so the contents sit one level deeper; close lowers it first,
    // so the closing text lines up with its opener.
    void open(std::string_view text) {
        out_ += text;
        ++depth_;
        line_break();
    }
    void close(std::string_view text) {
        --depth_;
        line_break();
        out_ += text;
    }
    void item_separator() {
        out_ += ',';
        line_break();
    }
    void raw(std::string_view text) { out_ += text; }
    // Moves the text out, leaving the writer empty.
    std::string take() { return std::move(out_); }

private:
    void line_break() {
        if (indented_) {
            out_ += '\n';
            out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
        }
    }
    bool indented_;
    int depth_ = 0;
    std::string out_;
};

struct Generator {
    ListWriter& out;
    DigestSource digests;
    // entries_left is the budget still to spend, and entries counts what was actually written.
    int entries_left;
    int entries = 0;
    // Shared across the whole list, so file and archive names differ between directories.
    int serial = 0;

    std::string file_record(std::string_view name) {
        return R"({"name": ")" + std::string(name) + R"(", "digest": ")" + digests.next() + "\"}";
    }

    // A directory's body: a few loose files, every 8th entry an archive of 40 members, and up
    // to 6 subdirectories while depth allows.
    void directory(std::string_view name, int depth) {
        // Up to 24 items: i = 7, 15 and 23 are archives of up to 40 members, so a full body costs
        // 21 + 3 × 41 = 144 entries before any subdirectory.
        out.open(R"({"name": ")" + std::string(name) + R"(", "children": [)");
        bool first = true;
        // Puts a comma before every item but the first of this children array, across both loops.
        const auto separate = [&] {
            if (!first) {
                out.item_separator();
            }
            first = false;
        };
        for (int i = 0; i < 24 && entries_left > 0; ++i) {
            separate();
            ++serial;
            --entries_left;
            ++entries;
            if (i % 8 == 7) {
                out.open(R"({"Archive": {"name": "pack)" + std::to_string(serial) +
                         R"(.hed", "files": [)");
                // Members stop when the budget runs out, so the last archive can be short or
                // empty.
                for (int m = 0; m < 40 && entries_left > 0; ++m) {
                    if (m > 0) {
                        out.item_separator();
                    }
                    out.raw(file_record("models/unit_" + std::to_string(m) + ".mdl"));
                    --entries_left;
                    ++entries;
                }
                out.close("]}}");
            } else {
                out.raw(R"({"File": )" +
                        file_record("file_" + std::to_string(serial) + "_data.bin") + "}");
            }
        }
        // Subdirectories are only added below depth 4, and each costs one entry before its own
        // body.
        for (int d = 0; d < 6 && depth < 4 && entries_left > 0; ++d) {
            separate();
            out.open(R"({"Directory": )");
            --entries_left;
            ++entries;
            directory("dir" + std::to_string(d), depth + 1);
            out.close("}");
        }
        out.close("]}");
    }
};

// "all" gets 90 % of the budget left after the two platform directories: for 100,000 that is
// 99,998 × 9 / 10 = 89,998, and "windows-x86" gets what "all" left unused.
std::string generate(bool indented, int entry_count, int& generated) {
    ListWriter writer(indented);
    // Two platform directories, most entries below "all".
    Generator generator{writer, {}, (entry_count - 2) * 9 / 10};
    writer.open(R"({"name": "", "children": [)");
    writer.open(R"({"Directory": )");
    generator.directory("all", 0);
    writer.close("}");
    writer.item_separator();
    generator.entries_left = entry_count - 2 - generator.entries;
    writer.open(R"({"Directory": )");
    generator.directory("windows-x86", 0);
    writer.close("}");
    writer.close("]}");
    // The entries actually written plus the two platform directories; the entries-per-second rate
    // is based on this count.
    generated = generator.entries + 2;
    return writer.take();
}

void run(const char* label, bool indented, int repetitions) {
    int entries = 0;
    const std::string text = generate(indented, 100'000, entries);
    const std::span body(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());

    // An untimed first parse stops the run when the generated text is not a valid list.
    const auto check = qel::parse_patch_list(body);
    if (!check) {
        std::fprintf(stderr, "generated list does not parse: %s\n", check.error().message.c_str());
        std::exit(1);
    }

    // Wall time, and processor time, which a busy shared machine distorts less.
    std::vector<double> seconds;
    std::vector<double> cpu_seconds;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpu_start = std::clock();
        // Only the parse lies between the clock reads; the tree is destroyed at the end of the
        // iteration, outside the timed span.
        const auto root = qel::parse_patch_list(body);
        const std::clock_t cpu_stop = std::clock();
        const auto stop = std::chrono::steady_clock::now();
        if (!root) {
            std::exit(1);
        }
        seconds.push_back(std::chrono::duration<double>(stop - start).count());
        cpu_seconds.push_back(static_cast<double>(cpu_stop - cpu_start) / CLOCKS_PER_SEC);
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(cpu_seconds.begin(), cpu_seconds.end());
    const double megabytes = static_cast<double>(text.size()) / 1e6;
    // For an even count this takes the upper middle value, e.g. index 15 of 30.
    const double median = seconds[seconds.size() / 2];
    const double cpu_median = cpu_seconds[cpu_seconds.size() / 2];
    std::printf("%s: %d entries, %.2f MB, %d reads\n", label, entries, megabytes, repetitions);
    std::printf("  wall: median %.1f ms = %.0f MB/s (best %.0f MB/s), %.1f M entries/s\n",
                median * 1e3, megabytes / median, megabytes / seconds.front(),
                entries / median / 1e6);
    // A zero processor median, from a parse shorter than std::clock resolves, would divide by
    // zero, so that line is left out.
    if (cpu_median > 0) {
        std::printf("  processor: median %.1f ms = %.0f MB/s\n", cpu_median * 1e3,
                    megabytes / cpu_median);
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view form = argc > 1 ? argv[1] : "indented";
    if (form != "indented" && form != "compact") {
        std::fprintf(stderr, "usage: bench_patch_list_parse [indented|compact] [repetitions]\n");
        return 2;
    }
    // std::atoi gives 0 for non-numeric text; the clamp to 1 keeps at least one timing, so the
    // median index is valid.
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    run(form == "indented" ? "indented" : "compact", form == "indented", repetitions);
    return 0;
}
