// A list name joined under a directory URL: never aborts, and a result that passes the
// confinement check really lies below the directory.

#include "fuzz_check.hpp"
#include "url.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto directory =
        qel::Url::parse("https://patch.example:8443/qelpatch/vasta10/patch/all/").value();
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    for (const auto* suffix : {"", "/", ".archive/"}) {
        auto joined = directory.join(std::string(name) + suffix);
        if (!joined || !joined->is_within(directory))
            continue;
        QEL_FUZZ_CHECK(joined->scheme() == directory.scheme());
        QEL_FUZZ_CHECK(joined->host() == directory.host());
        QEL_FUZZ_CHECK(joined->path().starts_with(directory.path()));
        QEL_FUZZ_CHECK(joined->str().find('#') == std::string::npos);
        QEL_FUZZ_CHECK(joined->str().find('?') == std::string::npos);
        // What the URL names is what a second parse of its text names.
        auto reparsed = qel::Url::parse(joined->str());
        QEL_FUZZ_CHECK(reparsed && reparsed->str() == joined->str());
    }
    return 0;
}
