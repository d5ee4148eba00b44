// download_to_temp_file of a 1 GiB body over loopback HTTPS, against the curl command-line tool
// fetching the same URL from the same server in the same run. Target: at least 0.9 of curl's
// throughput. Needs `curl` on the PATH.
//
//   bench_download_throughput [size in MiB, default 1024] [rounds, default 3]

#include "patcher/download/download.hpp"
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

} // namespace

int main(int argc, char** argv) {
    std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::uint64_t size = mib << 20;

    auto certs = test::TestCertificates::create();
    test::HttpsTestServer server(certs.server);
    server.respond("/base/vasta10.zip", {.reason = "OK", .filler_bytes = size});
    test::TempDir dir("qel-bench");
    auto ca_file = dir / "ca.pem";
    std::ofstream(ca_file, std::ios::binary) << certs.ca_pem;
    std::string url = server.url("/base/vasta10.zip");

    auto client = HttpClient::create(certs.client_options());
    auto parsed = Url::parse(url);
    if (!client || !parsed) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    std::string curl_command =
        "curl -s -o /dev/null --cacert '" + ca_file.string() + "' '" + url + "'";

    double best_ours = 1e9;
    double best_curl = 1e9;
    for (int round = 0; round < rounds; ++round) {
        std::uint64_t pieces = 0;
        auto start = Clock::now();
        {
            auto file = download_to_temp_file(
                *client, *parsed, dir.path(),
                [&](std::uint64_t, std::optional<std::uint64_t>) { ++pieces; });
            if (!file || file->size().value_or(0) != size) {
                std::fprintf(stderr, "download_to_temp_file failed: %s\n",
                             file ? "wrong size" : file.error().display_text().c_str());
                return 1;
            }
        }
        double ours = seconds_since(start);

        start = Clock::now();
        if (std::system(curl_command.c_str()) != 0) {
            std::fprintf(stderr, "curl failed: %s\n", curl_command.c_str());
            return 1;
        }
        double theirs = seconds_since(start);

        std::printf("round %d: download_to_temp_file %.3f s (%llu pieces), curl %.3f s\n",
                    round + 1, ours, static_cast<unsigned long long>(pieces), theirs);
        best_ours = std::min(best_ours, ours);
        best_curl = std::min(best_curl, theirs);
    }

    double mb = static_cast<double>(size) / 1e6;
    std::printf("body: %llu MiB\n", static_cast<unsigned long long>(mib));
    std::printf("download_to_temp_file: %.0f MB/s (best of %d)\n", mb / best_ours, rounds);
    std::printf("curl -s -o /dev/null:  %.0f MB/s (best of %d)\n", mb / best_curl, rounds);
    std::printf("ratio: %.2f of curl's throughput (target >= 0.90)\n", best_curl / best_ours);
    return 0;
}
