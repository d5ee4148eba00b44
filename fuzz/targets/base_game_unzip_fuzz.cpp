// A base game ZIP from outside, unzipped into a scratch installation: a value or an error, and
// nothing written outside the installation directory.

#include "fuzz_check.hpp"
#include "qel/filesys/temp_file.hpp"
#include "scratch_dir.hpp"
#include "steps/base_game_unzip.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace {

struct DiscardEvents final : qel::EventSink {
    void send_event(qel::WorkerEvent) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto client = qel::HttpClient::create({}).value();
    static const auto endpoints = qel::Endpoints::for_host("patch.invalid").value();
    static const qel::Console quiet([](std::string_view) {}, [](std::string_view) {});
    DiscardEvents events;

    const auto scratch = qel::fuzz::fresh_scratch_dir();
    const auto install = scratch / "install";
    std::filesystem::create_directory(install);
    const auto launcher = install / "launcher.exe";
    {
        auto zip = qel::filesys::TempFile::create_exclusive(scratch, "base.zip").value();
        QEL_FUZZ_CHECK(zip.write({data, size}).has_value());
        qel::LeftoverSweep leftovers;
        const std::optional<std::filesystem::path> no_digest_cache;
        const qel::StepContext context{events,   client, endpoints, install,
                                       launcher, quiet,  leftovers, no_digest_cache};
        (void)qel::unpack_base_game(context, zip.file());
    }
    for (const auto& entry : std::filesystem::directory_iterator(scratch))
        QEL_FUZZ_CHECK(entry.path() == install);
    return 0;
}
