#pragma once
// An HTTP/1.1 server for tests, in this process on a background thread: listens on 127.0.0.1 on
// a free port, speaks TLS with a test certificate (or plain HTTP, e.g. to play a proxy), keeps
// connections alive, serves directory trees (with byte ranges, ETag and Last-Modified) and
// scripted responses, and records every request.
//
//   auto certs = TestCertificates::create();
//   HttpsTestServer server(certs.server);
//   server.serve_directory("/qelpatch/vasta10/", tree);
//   server.respond("/broken", {.body = "abc", .break_after = 1});
//   auto client = HttpClient::create(certs.client_options());
//   download_bytes(*client, server.url("/broken"));

#include "support/test_ca.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::test {

// A scripted answer. By default: 200 with the body and its exact Content-Length, in one write.
struct Response {
    enum class Framing {
        ContentLength,  // "Content-Length" (the real size, or `announced_length`)
        Chunked,        // "Transfer-Encoding: chunked", one chunk per piece
        CloseDelimited, // no length at all: the body ends when the connection closes
    };

    int status = 200;
    // Sent on the status line; deliberately not the standard phrase, so a client that shows
    // the server's phrase is caught.
    std::string reason = "Scripted";
    std::string body{};
    // Appended after `body`: this many bytes of a fixed pattern, sent from a reused buffer
    // (for large bodies that should not sit in memory).
    std::uint64_t filler_bytes = 0;
    Framing framing = Framing::ContentLength;
    // Content-Length to announce instead of the real size; the connection is closed after the
    // body when it differs.
    std::optional<std::uint64_t> announced_length{};
    // The body is written in pieces of these sizes (the last one repeating); empty: in writes of
    // up to 256 KiB.
    std::vector<std::size_t> piece_sizes{};
    // Wait before the head, and between two pieces.
    std::chrono::milliseconds delay_before_head{0};
    std::chrono::milliseconds pause_between_pieces{0};
    // Drop the connection abruptly (no TLS close, no last chunk) after this many body bytes.
    std::optional<std::uint64_t> break_after{};
    std::vector<std::pair<std::string, std::string>> headers{};
};

// How files of served directories are answered.
struct FileServing {
    enum class Ranges {
        Honoured,      // "Range: bytes=N-" or "bytes=N-M" gives 206, unless If-Range names
                       // another copy (then 200 with the whole file)
        Ignored,       // the whole file, always (a server without ranges)
        Unsatisfiable, // 416 to every range request
    };
    Ranges ranges = Ranges::Honoured;
    // The validators sent with each file: an ETag from its size and modification time (as
    // common servers make it; the time is only to the second on Windows), and its modification
    // time as Last-Modified.
    bool etag = true;
    bool last_modified = true;
    // Drops the connection after `cut_after` body bytes of each answer for `cut_path` (none
    // when empty).
    std::string cut_path{};
    std::uint64_t cut_after = 0;
};

struct RecordedRequest {
    std::string method;
    std::string target; // as sent: "/path" or, to a proxy, "http://host/path" or "host:port"
    std::string path;   // the target's path, without scheme, host and query
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t connection = 0; // 1 for the first accepted connection, and so on
    // Once answered: the status sent and how many body bytes were written.
    int status = 0;
    std::uint64_t body_bytes = 0;

    // The first header of that name (any letter case).
    std::optional<std::string> header(std::string_view name) const;
};

struct PlainHttp {};

class HttpsTestServer {
public:
    // TLS with `identity` (e.g. TestCertificates::server).
    explicit HttpsTestServer(const ServerIdentity& identity);
    // Plain HTTP, e.g. to act as a proxy: requests in absolute form are answered by their path.
    explicit HttpsTestServer(PlainHttp);
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;
    // Drops every open connection and stops the threads.
    ~HttpsTestServer();

    std::uint16_t port() const;
    std::string host() const; // "localhost:PORT"
    // "https://localhost:PORT" + path ("http://" for a plain server).
    std::string url(std::string_view path) const;

    // GET `prefix` + relative path answers with the file `directory` / relative path (percent
    // escapes decoded; ".." refused), 404 when there is none. `prefix` starts and ends with "/".
    void serve_directory(std::string prefix, std::filesystem::path directory);
    // GET `path` (exact, query ignored) answers with `response`; replaces an earlier one.
    void respond(std::string path, Response response);
    void set_file_serving(FileServing serving);
    // Waited before every response head, as a slow link would.
    void set_latency(std::chrono::milliseconds latency);

    std::vector<RecordedRequest> requests() const;
    // requests() once each has been answered (or after 10 s): a client can hold the whole
    // response before the server has noted what it sent.
    std::vector<RecordedRequest> answered_requests() const;
    std::size_t accepted_connections() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Accepts TCP connections (the system does, through the backlog) and never says a word: a
// client waiting for the TLS handshake hits its connection timeout.
class SilentTcpListener {
public:
    SilentTcpListener();
    SilentTcpListener(const SilentTcpListener&) = delete;
    SilentTcpListener& operator=(const SilentTcpListener&) = delete;
    ~SilentTcpListener();

    std::uint16_t port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace qel::test
