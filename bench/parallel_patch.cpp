// Patching many small changed files from the local HTTPS test server with latency added to every
// response: the file walk with its fetches ahead, the walk fetching one file after the other
// (fetches ahead switched off), and Debian's curl fetching the same URLs with
// `--parallel --parallel-max 8`, in the same run.
//
//   bench_parallel_patch [FILES [LATENCY_MS]] [--skip-serial]
//
// Defaults: 3000 files of 4-64 KiB, 50 ms. Needs /usr/bin/curl.

#include "files/file_digest.hpp"
#include "steps/file_walk.hpp"
#include "support/https_server.hpp"
#include "support/test_ca.hpp"
#include "support/worker_harness.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Prints the reason to stderr and ends the process with status 1, so a failed setup or a wrong
// result never reaches the results table.
[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "bench_parallel_patch: %s\n", text.c_str());
    std::exit(1);
}

// Seconds elapsed on the steady clock, as a double, so changes to the system clock do not affect
// the timings.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Creates missing parent directories first, so callers can pass nested paths such as "d3/f312.bin"
// directly; the binary stream truncates any existing file.
void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file in binary mode; a missing file gives an empty string, which then fails the
// comparison in run_walk.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The generated patch: the tree the walk receives, plus per-file paths and contents in the same
// order, so index i names the same file in both vectors.
struct Patch {
    qel::Directory list{"all", {}};
    std::vector<std::string> relative; // "dNN/fNNNN.bin", in list order
    std::vector<std::string> contents;
    std::uint64_t bytes = 0;
};

// `count` files of 4-64 KiB in directories of 100, published below `www`.
Patch make_patch(const fs::path& www, int count) {
    Patch patch;
    // A fixed seed gives the same sizes and bytes on every run.
    std::mt19937_64 random(17);
    std::uniform_int_distribution<std::size_t> size(4 * 1024, 64 * 1024);
    qel::Directory* current = nullptr;
    for (int i = 0; i < count; ++i) {
        // Files 0..99 go into "d0" and file 100 starts "d1"; current then points into the child
        // just pushed, and the following files are added to it.
        if (i % 100 == 0) {
            patch.list.children.push_back({qel::Directory{"d" + std::to_string(i / 100), {}}});
            current = &std::get<qel::Directory>(patch.list.children.back().kind);
        }
        // Sizes range from 4096 to 65536 bytes, and each byte is the low byte of one 64-bit random
        // value.
        std::string content(size(random), '\0');
        for (auto& c : content)
            c = static_cast<char>(random());
        // Names use the global index rather than the index within the directory, so f250.bin lies
        // in d2.
        const auto name = "f" + std::to_string(i) + ".bin";
        // The list records the digest of the new content, and the walk compares installed files
        // against it.
        const auto digest =
            qel::digest_of_bytes(
                std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()))
                .value();
        current->children.push_back({qel::File{name, digest}});
        patch.relative.push_back(current->name + "/" + name);
        // The server mounts www at "/qelpatch/vasta10/", so this file is served at the same
        // "patch/all/<relative>" URL that run_curl requests.
        write_bytes(www / "patch" / "all" / patch.relative.back(), content);
        patch.bytes += content.size();
        patch.contents.push_back(std::move(content));
    }
    return patch;
}

// Every file present in an older version, so each one is hashed, found changed and fetched.
void make_installation(const fs::path& dir, const Patch& patch) {
    // Starts each run from nothing, so the second walk finds no file left current by the first.
    fs::remove_all(dir);
    // The placeholder text differs from the generated content, so every file's digest mismatches.
    for (const auto& relative : patch.relative)
        write_bytes(dir / relative, "an older version of " + relative);
}

double run_walk(const qel::test::TestCertificates& certs, const qel::test::HttpsTestServer& server,
                const fs::path& root, const Patch& patch, bool fetch_ahead) {
    const auto dir = root / "install";
    make_installation(dir, patch);
    auto harness = qel::test::WorkerHarness::create(dir / "launcher.exe", server.host(),
                                                    certs.client_options());
    auto& worker = *harness.worker;
    worker.digest_cache_dir = root / "cache";
    const auto url = worker.endpoints.patch_url.join("all/");
    if (!url)
        fail("patch url: " + url.error());
    // Counted before the clock starts, so only building the walk and walking are timed.
    const auto count = qel::count_files(patch.list);
    const auto start = Clock::now();
    qel::FileWalk walk(worker.step_context(), "all", count);
    // A transfer limit of zero switches fetching ahead off, which gives the one-fetch-at-a-time
    // run.
    if (!fetch_ahead)
        walk.fetch_ahead_limits.transfers = 0;
    auto walked = walk.walk(patch.list, dir, *url);
    const auto elapsed = seconds_since(start);
    if (!walked)
        fail("walk failed: " + walked.error());
    // Every installed file is compared byte for byte after timing, so a walk that is fast but
    // wrong fails instead of reporting a time.
    for (std::size_t i = 0; i < patch.relative.size(); ++i)
        if (read_bytes(dir / patch.relative[i]) != patch.contents[i])
            fail("wrong content: " + patch.relative[i]);
    harness.drain_events();
    return elapsed;
}

double run_curl(const qel::test::TestCertificates& certs, const qel::test::HttpsTestServer& server,
                const fs::path& root, const Patch& patch) {
    // curl needs the test CA as a PEM file to accept the server's certificate.
    const auto ca = root / "ca.pem";
    write_bytes(ca, certs.ca_pem);
    const auto config = root / "curl.cfg";
    {
        // One config lists every URL with output to /dev/null, so a single curl process fetches
        // all the files and stores nothing.
        std::ofstream out(config);
        for (const auto& relative : patch.relative)
            out << "url = \"" << server.url("/qelpatch/vasta10/patch/all/" + relative)
                << "\"\noutput = \"/dev/null\"\n";
    }
    // Paths are single-quoted for the shell; with --fail any HTTP error gives a non-zero exit
    // status, which ends the benchmark.
    const auto command = "curl --no-progress-meter --fail --parallel --parallel-max 8 --cacert '" +
                         ca.string() + "' -K '" + config.string() + "'";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        fail("curl failed");
    return seconds_since(start);
}

} // namespace

int main(int argc, char** argv) {
    // Defaults; the first positional argument replaces the file count and the second the latency,
    // while --skip-serial may appear anywhere.
    int count = 3000;
    int latency_ms = 50;
    bool serial = true;
    std::vector<std::string> numbers;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--skip-serial")
            serial = false;
        else
            numbers.push_back(arg);
    }
    if (!numbers.empty())
        count = std::stoi(numbers[0]);
    if (numbers.size() > 1)
        latency_ms = std::stoi(numbers[1]);

    // mkdtemp replaces the XXXXXX in place, so pattern then holds the name of the directory it
    // created.
    char pattern[] = "/tmp/qel-bench-patch-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        fail("mkdtemp");
    const fs::path root = pattern;
    const auto www = root / "www";
    const auto patch = make_patch(www, count);
    auto certs = qel::test::TestCertificates::create();
    qel::test::HttpsTestServer server(certs.server);
    server.serve_directory("/qelpatch/vasta10/", www);
    // Every response is delayed by this latency, so fetching one file after another pays it once
    // per file.
    server.set_latency(std::chrono::milliseconds(latency_ms));
    std::printf("%d changed files, %.1f MB, %d ms latency per response\n", count,
                static_cast<double>(patch.bytes) / 1e6, latency_ms);
    std::fflush(stdout);

    // curl runs before and after the walk with fetches ahead; the faster of its two runs is the
    // 1.00 baseline that the walk times are divided by.
    const double curl = run_curl(certs, server, root, patch);
    const double ahead = run_walk(certs, server, root, patch, true);
    const double curl_again = run_curl(certs, server, root, patch);
    const double curl_best = std::min(curl, curl_again);
    std::printf("\n| run | seconds | x curl |\n|---|---|---|\n");
    std::printf("| curl --parallel --parallel-max 8 | %.2f (%.2f, %.2f) | 1.00 |\n", curl_best,
                curl, curl_again);
    std::printf("| walk, fetches ahead (after) | %.2f | %.2f |\n", ahead, ahead / curl_best);
    std::fflush(stdout);
    // Optional and last: with the defaults, 3000 fetches one after another spend at least 150 s on
    // latency alone.
    if (serial) {
        const double one_by_one = run_walk(certs, server, root, patch, false);
        std::printf("| walk, one fetch at a time (before) | %.2f | %.2f |\n", one_by_one,
                    one_by_one / curl_best);
    }
    // Removes the served files, installation, digest cache, CA and curl config in one step.
    fs::remove_all(root);
    return 0;
}
