#pragma once
// What the steps of a patch sequence are given: where to report, how to fetch, where the
// installation and the running launcher are, and where diagnostic lines go. Steps return what
// they found; only the sequence changes the worker's record or reports a failure.

#include "download/http_client.hpp"
#include "endpoints.hpp"
#include "messages/console.hpp"
#include "messages/event_sink.hpp"
#include "steps/leftover_sweep.hpp"

#include <filesystem>
#include <optional>
#include <qel/filesys/operations.hpp>

namespace qel {

class FetchAhead;

struct StepContext {
    EventSink& events;
    HttpClient& http_client;
    const Endpoints& endpoints;
    const std::filesystem::path& install_dir;
    const std::filesystem::path& launcher_path;
    const Console& console;
    // Called before writing in a directory, with the installation locked.
    LeftoverSweep& leftovers;
    // Where the exact memo of archive member digests is kept; none: it is not kept.
    const std::optional<std::filesystem::path>& digest_cache_dir;
    // While a file walk runs: what it fetches ahead; none: every fetch is made when needed.
    FetchAhead* fetch_ahead = nullptr;
    // How long replacing a file waits for another program that holds it open (Windows).
    filesys::InUsePatience in_use_patience = filesys::launcher_in_use_patience;
    // With a signed release: every file fetched must have the size and SHA-256 the (signed)
    // patch list binds it to, as well as its digest.
    bool files_bound = false;

    void send(WorkerEvent event) const { events.send_event(std::move(event)); }
};

} // namespace qel
