// Peak memory of download_bytes for a 200 MiB body with an announced length. Target: at most
// 1.05 times the body. Linux: resident set size before, peak resident set size after.
//
//   bench_download_memory [size in MiB, default 200]

#include "download/download.hpp"
#include "support/https_server.hpp"
#include "support/test_ca.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>

using namespace qel;

namespace {

// Current resident set size in KiB.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

long peak_resident_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    std::uint64_t size = mib << 20;

    auto certs = test::TestCertificates::create();
    test::HttpsTestServer server(certs.server);
    server.respond("/warm-up", {.body = std::string(64 * 1024, 'w')});
    server.respond("/patch/file.bin", {.reason = "OK", .filler_bytes = size});
    auto client = HttpClient::create(certs.client_options());
    if (!client) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    // The connection, TLS and the buffers of client and server exist before the measurement.
    if (!download_bytes(*client, *Url::parse(server.url("/warm-up")))) {
        std::fprintf(stderr, "warm-up failed\n");
        return 1;
    }

    long before = resident_kib();
    auto body = download_bytes(*client, *Url::parse(server.url("/patch/file.bin")));
    long peak = peak_resident_kib();
    if (!body || body->size() != size) {
        std::fprintf(stderr, "download_bytes failed: %s\n",
                     body ? "wrong size" : body.error().display_text().c_str());
        return 1;
    }

    double growth = static_cast<double>(peak - before) * 1024.0;
    std::printf("body: %llu MiB\n", static_cast<unsigned long long>(mib));
    std::printf("resident before: %ld KiB, peak after: %ld KiB\n", before, peak);
    std::printf("peak growth: %.1f MiB = %.3f x the body (target <= 1.05)\n", growth / (1 << 20),
                growth / static_cast<double>(size));
    return 0;
}
