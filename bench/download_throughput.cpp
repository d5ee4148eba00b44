// download_to_temp_file of a 1 GiB body over loopback HTTPS, against the curl command-line tool
// fetching the same URL from the same server in the same run, once into a file in the same
// directory (the same work: every byte goes to disk) and once into /dev/null (no writing at all).
// Target: at least 0.9 of curl's throughput. Needs `curl` on the PATH.
//
//   bench_download_throughput [size in MiB, default 1024] [rounds, default 3] [directory]
//
// The files go to `directory` (default: a fresh directory below the system's temporary
// directory).

#include "download/download.hpp"
#include "support/https_server.hpp"
#include "support/test_ca.hpp"
#include "support/test_paths.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace qel;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds the command took, or a negative number when it failed.
double time_command(const std::string& command) {
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        return -1;
    }
    return seconds_since(start);
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::uint64_t size = mib << 20;

    auto certs = test::TestCertificates::create();
    test::HttpsTestServer server(certs.server);
    server.respond("/base/vasta10.zip", {.reason = "OK", .filler_bytes = size});
    test::TempDir scratch("qel-bench");
    std::filesystem::path dir = argc > 3 ? std::filesystem::path(argv[3]) : scratch.path();
    auto ca_file = scratch / "ca.pem";
    std::ofstream(ca_file, std::ios::binary) << certs.ca_pem;
    std::string url = server.url("/base/vasta10.zip");

    auto client = HttpClient::create(certs.client_options());
    auto parsed = Url::parse(url);
    if (!client || !parsed) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    auto curl_file = dir / "curl.out";
    std::string curl = "curl -s --cacert '" + ca_file.string() + "' '" + url + "'";
    std::string curl_to_file = curl + " -o '" + curl_file.string() + "'";
    std::string curl_to_null = curl + " -o /dev/null";

    double best_ours = 1e9, best_file = 1e9, best_null = 1e9;
    for (int round = 0; round < rounds; ++round) {
        std::uint64_t pieces = 0;
        auto start = Clock::now();
        {
            auto file = download_to_temp_file(
                *client, *parsed, dir,
                [&](std::uint64_t, std::optional<std::uint64_t>) { ++pieces; });
            if (!file || file->size().value_or(0) != size) {
                std::fprintf(stderr, "download_to_temp_file failed: %s\n",
                             file ? "wrong size" : file.error().display_text().c_str());
                return 1;
            }
        }
        double ours = seconds_since(start);
        double to_file = time_command(curl_to_file);
        std::filesystem::remove(curl_file);
        double to_null = time_command(curl_to_null);
        if (to_file < 0 || to_null < 0)
            return 1;

        std::printf("round %d: download_to_temp_file %.3f s (%llu pieces), curl -o file %.3f s, "
                    "curl -o /dev/null %.3f s\n",
                    round + 1, ours, static_cast<unsigned long long>(pieces), to_file, to_null);
        best_ours = std::min(best_ours, ours);
        best_file = std::min(best_file, to_file);
        best_null = std::min(best_null, to_null);
    }

    double mb = static_cast<double>(size) / 1e6;
    std::printf("body: %llu MiB, best of %d rounds\n", static_cast<unsigned long long>(mib),
                rounds);
    std::printf("download_to_temp_file: %.0f MB/s\n", mb / best_ours);
    std::printf("curl -s -o file:       %.0f MB/s  -> ratio %.2f\n", mb / best_file,
                best_file / best_ours);
    std::printf("curl -s -o /dev/null:  %.0f MB/s  -> ratio %.2f\n", mb / best_null,
                best_null / best_ours);
    std::printf("target: ratio >= 0.90\n");
    return 0;
}
