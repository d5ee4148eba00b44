/*
 * Builds and starts the launcher's parts before its window opens. initialize_launcher makes the
 * command and event channels and derives the installation directory, the endpoints, the optional
 * trusted release keys and the HTTP client. It gives the worker's channel ends and these parts to
 * a PatchWorker and returns the window's ends with it, or an error text. start_worker_thread then
 * moves that worker onto a detached thread. Separately, the support-log helpers write a header of
 * run facts into a log under the user's state directory.
 */
#include "startup.hpp"

#include "download/download.hpp"
#include "files/utf8_path.hpp"
#include "worker/worker_sequence.hpp"

#include <exception>
#include <thread>

namespace qel {

std::expected<std::filesystem::path, std::string>
install_dir_of(const std::filesystem::path& launcher_path) {
    // A path with no relative part, such as "/", has no parent to install into. Otherwise
    // "/opt/qel/launcher" gives "/opt/qel".
    if (!launcher_path.has_relative_path())
        return std::unexpected(std::string("No parent directory for the launcher was found."));
    return launcher_path.parent_path();
}

std::expected<Launcher, std::string> initialize_launcher(const std::filesystem::path& launcher_path,
                                                         std::string_view patch_host,
                                                         HttpClientOptions client_options,
                                                         Console console,
                                                         std::string_view release_public_key) {
    auto [command_sender, command_receiver] = make_channel<GuiCommand>();
    auto [event_sender, event_receiver] = make_channel<WorkerEvent>();
    auto install_dir = install_dir_of(launcher_path);
    if (!install_dir)
        return std::unexpected(install_dir.error());
    auto endpoints = Endpoints::for_host(patch_host);
    if (!endpoints)
        return std::unexpected(endpoints.error());
    std::optional<signing::TrustedKeys> release_keys;
    // An empty setting leaves release_keys empty, so the worker does not check releases. A
    // non-empty but bad setting stops start-up instead of dropping the checks.
    if (!release_public_key.empty()) {
        auto keys = signing::parse_trusted_keys(release_public_key);
        if (!keys)
            return std::unexpected(keys.error().display_text());
        release_keys = *std::move(keys);
    }
    auto client = HttpClient::create(std::move(client_options));
    if (!client)
        return std::unexpected(client.error());
    auto worker = std::make_unique<PatchWorker>(
        std::move(event_sender), std::move(command_receiver), launcher_path,
        *std::move(install_dir), *std::move(client), *std::move(endpoints), std::move(console),
        std::move(release_keys));
    return Launcher{std::move(command_sender), std::move(event_receiver), std::move(worker)};
}

std::string support_log_header(const RunFacts& facts) {
    std::string header = "Vondrel QEL Launcher " + facts.version_text + "\n";
    header += "Patch host: " + facts.patch_host + "\n";
    header += "Operating system: " + facts.operating_system + "\n";
    if (facts.install_dir) {
        header += "Installation directory: " + utf8_of(*facts.install_dir) + "\n";
        std::error_code error;
        // The error_code overload does not throw. A failed query is shown as unknown, with its
        // reason.
        const auto space = std::filesystem::space(*facts.install_dir, error);
        header += "Free space on its volume: " +
                  (error ? "unknown (" + error.message() + ")" : format_size(space.available)) +
                  "\n";
    } else {
        header += "Installation directory: unknown (" + facts.install_dir.error() + ")\n";
    }
    header += std::string("Signed releases: ") + (facts.signed_releases ? "on" : "off") + "\n";
    return header;
}

std::filesystem::path support_log_directory(const std::filesystem::path& user_state_dir) {
    return user_state_dir / "qel-launcher" / "logs";
}

std::shared_ptr<SupportLog>
start_support_log(const std::optional<std::filesystem::path>& user_state_dir, const RunFacts& facts,
                  SupportLogLimits limits) {
    // Without a state directory there is no log, and the caller runs on without one.
    if (!user_state_dir)
        return nullptr;
    return SupportLog::start(support_log_directory(*user_state_dir), support_log_header(facts),
                             limits);
}

std::expected<void, std::string> start_worker_thread(std::unique_ptr<PatchWorker> worker) {
    try {
        // The lambda owns the worker. If the thread cannot be started, the lambda and the worker
        // are destroyed as the exception leaves this statement.
        std::thread([worker = std::move(worker)]() mutable {
            run(*worker);
            // Destroys the worker on its own thread as soon as run returns.
            worker.reset();
        }).detach();
    } catch (const std::exception& error) {
        // std::system_error when the system has no thread to give, std::bad_alloc before that.
        return std::unexpected(std::string("Could not start the worker thread: ") + error.what());
    }
    // Success means only that the thread started, not that the worker has done anything.
    return {};
}

} // namespace qel
