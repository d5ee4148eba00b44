// A base game ZIP from outside, unzipped into a scratch installation: a value or an error,
// nothing written outside the installation directory, and never more bytes written than the
// entries declare.

#include "files/zip_reader.hpp"
#include "fuzz_check.hpp"
#include "qel/filesys/temp_file.hpp"
#include "scratch_dir.hpp"
#include "steps/base_game_unzip.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace {

struct DiscardEvents final : qel::EventSink {
    void send_event(qel::WorkerEvent) override {}
};

// What the entries that can be opened declare in all: no unpacking may write more.
std::uint64_t declared_total(const qel::filesys::File& zip) {
    auto archive = qel::ZipArchive::open(zip);
    if (!archive)
        return 0;
    std::uint64_t total = 0;
    for (std::uint64_t index = 0; index < archive->entry_count(); ++index)
        if (auto entry = archive->open_entry(index))
            total += entry->info().size;
    return total;
}

std::uint64_t bytes_below(const std::filesystem::path& directory) {
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
        if (entry.is_regular_file())
            total += entry.file_size();
    return total;
}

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
        QEL_FUZZ_CHECK(bytes_below(install) <= declared_total(zip.file()));
    }
    for (const auto& entry : std::filesystem::directory_iterator(scratch))
        QEL_FUZZ_CHECK(entry.path() == install);
    return 0;
}
