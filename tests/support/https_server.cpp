#include "support/https_server.hpp"

#include "support/openssl_handles.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

// Only for shutdown(), which wakes a thread blocked on a socket, and the address constants.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace qel::test {

namespace {

using openssl::Address;
using openssl::AddressList;
using openssl::Bio;
using openssl::Certificate;
using openssl::Deleter;
using openssl::Key;
using openssl::Ssl;
using openssl::SslContext;

// Largest piece written at once when no piece sizes are scripted, and the filler pattern's length
// beyond its 26-letter overhang: 256 KiB.
constexpr std::size_t write_size = 256 * 1024;

// Throws with the prefix "test server: ", adding the text of the oldest queued OpenSSL error if
// there is one, so a setup failure carries the library's reason.
[[noreturn]] void fail(const std::string& what) {
    std::string text = "test server: " + what;
    if (unsigned long code = ERR_get_error()) {
        char detail[256];
        ERR_error_string_n(code, detail, sizeof detail);
        text += std::string(": ") + detail;
    }
    throw std::runtime_error(text);
}

// Shutting down both directions makes a thread blocked in a read on this socket see end of stream.
// This is how stop() ends connections without closing descriptors that their own threads still
// use.
void shutdown_socket(int socket) {
#ifdef _WIN32
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
#else
    ::shutdown(socket, SHUT_RDWR);
#endif
}

// ASCII-only lowercasing for case-insensitive header names and Connection values; bytes outside
// A-Z pass unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Spaces and tabs go at both ends, and a trailing carriage return goes too, so a header value
// never keeps a stray CR.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// A listening socket on 127.0.0.1 and a free port chosen by the system.
std::pair<int, std::uint16_t> listen_on_loopback() {
    // The platform socket library must be initialised before any socket call.
    if (BIO_sock_init() != 1)
        fail("socket library");
    BIO_ADDRINFO* found = nullptr;
    // Service "0" lets the system choose a free port, and the real port is read back after
    // listening.
    if (!BIO_lookup_ex("127.0.0.1", "0", BIO_LOOKUP_SERVER, AF_INET, SOCK_STREAM, 0, &found))
        fail("address lookup");
    AddressList addresses(found);
    int socket = BIO_socket(AF_INET, SOCK_STREAM, 0, 0);
    if (socket == -1)
        fail("socket");
    if (!BIO_listen(socket, BIO_ADDRINFO_address(addresses.get()), 0)) {
        BIO_closesocket(socket);
        fail("listen");
    }
    // The lookup result still says port 0, so the bound address is asked of the socket itself.
    Address bound(BIO_ADDR_new());
    BIO_sock_info_u info{};
    info.addr = bound.get();
    if (!BIO_sock_info(socket, BIO_SOCK_INFO_ADDRESS, &info)) {
        BIO_closesocket(socket);
        fail("socket address");
    }
    // The second argument asks for numeric form, so the text is digits such as "54321", which
    // becomes port 54321.
    char* service = BIO_ADDR_service_string(bound.get(), 1);
    auto port = static_cast<std::uint16_t>(std::stoi(service));
    OPENSSL_free(service);
    return {socket, port};
}

// Connects to 127.0.0.1:port and closes again at once; wakes a thread blocked in accept.
void poke(std::uint16_t port) {
    // Failures are ignored: the only aim is to make a blocked accept return so the accept loop
    // sees the stopping flag.
    BIO_ADDRINFO* found = nullptr;
    if (!BIO_lookup_ex("127.0.0.1", std::to_string(port).c_str(), BIO_LOOKUP_CLIENT, AF_INET,
                       SOCK_STREAM, 0, &found))
        return;
    AddressList addresses(found);
    int socket = BIO_socket(AF_INET, SOCK_STREAM, 0, 0);
    if (socket == -1)
        return;
    BIO_connect(socket, BIO_ADDRINFO_address(addresses.get()), 0);
    BIO_closesocket(socket);
}

// Builds the server-side TLS context from PEM text held in memory, read through memory BIOs; any
// failure to parse or install the certificate or key throws.
SslContext make_tls_context(const ServerIdentity& identity) {
    SslContext context(SSL_CTX_new(TLS_server_method()));
    if (!context)
        fail("TLS context");
    Bio certificate_pem(BIO_new_mem_buf(identity.certificate_pem.data(),
                                        static_cast<int>(identity.certificate_pem.size())));
    Certificate certificate(PEM_read_bio_X509(certificate_pem.get(), nullptr, nullptr, nullptr));
    Bio key_pem(BIO_new_mem_buf(identity.private_key_pem.data(),
                                static_cast<int>(identity.private_key_pem.size())));
    Key key(PEM_read_bio_PrivateKey(key_pem.get(), nullptr, nullptr, nullptr));
    if (!certificate || !key || SSL_CTX_use_certificate(context.get(), certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1)
        fail("server certificate");
    return context;
}

// One accepted connection, with or without TLS.
class Stream {
public:
    // With a TLS context the SSL object is bound to the socket. Without one, a socket BIO with
    // BIO_NOCLOSE is made, so the Stream never closes the descriptor; serve_connection closes it
    // after removing it from open_sockets.
    Stream(int socket, SSL_CTX* tls) : socket_(socket) {
        if (tls) {
            ssl_.reset(SSL_new(tls));
            if (ssl_)
                SSL_set_fd(ssl_.get(), socket);
        } else {
            plain_.reset(BIO_new_socket(socket, BIO_NOCLOSE));
        }
    }

    // TLS runs the server handshake. Plain succeeds once the BIO exists. If SSL_new failed, both
    // handles are null, so this returns false and the connection is dropped without an answer.
    bool handshake() {
        if (ssl_)
            return SSL_accept(ssl_.get()) == 1;
        return plain_ != nullptr;
    }

    // Bytes read, 0 at the end of the stream or on an error.
    std::size_t read(char* buffer, std::size_t size) {
        // Any n of zero or less, a clean close or an error, becomes 0 so callers simply stop
        // reading.
        int n = ssl_ ? SSL_read(ssl_.get(), buffer, static_cast<int>(size))
                     : BIO_read(plain_.get(), buffer, static_cast<int>(size));
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    // Loops until every byte is accepted, moving past partial writes. Each call is capped at 1 GiB
    // so the count fits an int. Returns false on the first failed write.
    bool write(std::string_view data) {
        while (!data.empty()) {
            int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30));
            int n = ssl_ ? SSL_write(ssl_.get(), data.data(), chunk)
                         : BIO_write(plain_.get(), data.data(), chunk);
            if (n <= 0)
                return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // The orderly end: TLS close notification first.
    void close_gracefully() {
        // Sends the TLS close notification once without waiting for the peer's; for plain streams
        // closing the socket is the end.
        if (ssl_)
            SSL_shutdown(ssl_.get());
    }

private:
    int socket_;
    Ssl ssl_;
    Bio plain_;
};

// A parsed head plus the framing facts serve_requests needs: body_length from Content-Length, 0
// when absent, and whether the connection ends after the answer.
struct ParsedRequest {
    RecordedRequest record;
    std::uint64_t body_length = 0;
    bool wants_close = false;
};

// Splits the request line at its first and last space, so "GET /a b HTTP/1.1" gives target "/a b".
// Returns nullopt when the line has no space or only one. Header lines without a colon are
// skipped.
std::optional<ParsedRequest> parse_request(std::string_view head) {
    ParsedRequest parsed;
    auto line_end = head.find("\r\n");
    auto request_line = head.substr(0, line_end);
    auto first_space = request_line.find(' ');
    auto second_space = request_line.rfind(' ');
    if (first_space == std::string_view::npos || second_space == first_space)
        return std::nullopt;
    auto& record = parsed.record;
    record.method = request_line.substr(0, first_space);
    record.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    auto version = request_line.substr(second_space + 1);
    // HTTP/1.0 closes by default. A later Connection header overrides either way: "keep-alive"
    // clears the flag, and any value containing "close" sets it.
    parsed.wants_close = version == "HTTP/1.0";

    std::string_view path = record.target;
    if (auto scheme_end = path.find("://");
        scheme_end != std::string_view::npos && path.front() != '/') {
        auto slash = path.find('/', scheme_end + 3);
        path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
    }
    record.path = path.substr(0, path.find('?'));

    // Header lines start after the request line's CRLF; a head with only a request line has none.
    std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
        auto end = head.find("\r\n", at);
        if (end == std::string_view::npos)
            end = head.size();
        auto line = head.substr(at, end - at);
        at = end + 2;
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string name(trim(line.substr(0, colon)));
        std::string value(trim(line.substr(colon + 1)));
        auto key = lower(name);
        if (key == "content-length")
            parsed.body_length = std::stoull(value);
        if (key == "connection")
            parsed.wants_close = lower(value).find("close") != std::string::npos;
        // Names keep their sent case; lookups through RecordedRequest::header ignore case.
        record.headers.emplace_back(std::move(name), std::move(value));
    }
    return parsed;
}

// Each %XX becomes one byte and every other character, '+' included, stays as it is: "a%2Fb" gives
// "a/b". A '%' without two following characters, or with a non-hex digit, yields nullopt.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        unsigned value = 0;
        for (char c : text.substr(i + 1, 2)) {
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

// Where the bytes of a body come from.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Fills up to `size` bytes; returns how many (0 at the end).
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

// Serves the response body, then filler_bytes of letters. It holds a reference to the body, so the
// Response must outlive it; answer keeps scripted and missing alive across the send.
class ScriptedBody final : public BodySource {
public:
    explicit ScriptedBody(const Response& response)
        : body_(response.body), filler_left_(response.filler_bytes) {}

    std::size_t read(char* buffer, std::size_t size) override {
        std::size_t n = 0;
        if (offset_ < body_.size()) {
            n = std::min(size, body_.size() - offset_);
            std::memcpy(buffer, body_.data() + offset_, n);
            offset_ += n;
        }
        // Filler resumes where it stopped: after 30 filler bytes, 30 % 26 = 4 makes the next piece
        // start at 'e'. Each copy is at most write_size, so the pattern, write_size + 26 long,
        // always has room from any starting letter.
        while (n < size && filler_left_ > 0) {
            auto count = static_cast<std::size_t>(
                std::min<std::uint64_t>({size - n, filler_left_, write_size}));
            std::memcpy(buffer + n, pattern().data() + filler_position_ % 26, count);
            n += count;
            filler_left_ -= count;
            filler_position_ += count;
        }
        return n;
    }

private:
    // "abc...zabc..." long enough for one write from any starting letter: filler at memory speed.
    static const std::string& pattern() {
        // Built once on first use; static initialisation is thread-safe, so concurrent connections
        // may call this.
        static const std::string letters = [] {
            std::string text(write_size + 26, ' ');
            for (std::size_t i = 0; i < text.size(); ++i)
                text[i] = static_cast<char>('a' + i % 26);
            return text;
        }();
        return letters;
    }

    const std::string& body_;
    std::size_t offset_ = 0;
    std::uint64_t filler_left_;
    std::uint64_t filler_position_ = 0;
};

// Reads a file from a byte offset. gcount is 0 at end of file or on failure, which makes send end
// the connection with Break.
class FileBody final : public BodySource {
public:
    FileBody(const std::filesystem::path& path, std::uint64_t offset)
        : file_(path, std::ios::binary) {
        // For a 206 answer the offset is the first byte of the range; otherwise it is 0.
        file_.seekg(static_cast<std::streamoff>(offset));
    }
    std::size_t read(char* buffer, std::size_t size) override {
        file_.read(buffer, static_cast<std::streamsize>(size));
        return static_cast<std::size_t>(file_.gcount());
    }

private:
    std::ifstream file_;
};

// Lowercase hex without prefix, used for chunk sizes and the ETag parts: 300 gives "12c".
std::string hex(std::size_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", value);
    return text;
}

// How a connection continues after an answer: KeepAlive reads the next request, Close ends with
// the graceful close, and Break ends without a TLS close notification, so the client sees a cut
// connection.
enum class After { KeepAlive, Close, Break };

// What one answer sent, for the record.
struct Sent {
    // Copied into the request's record, so tests see the status and how many body bytes actually
    // went out, even on a Break.
    int status = 0;
    std::uint64_t body_bytes = 0;
};

// Formats a file time as the fixed HTTP date form "Wdy, DD Mon YYYY HH:MM:SS GMT": converts to the
// system clock, floors to whole seconds, and splits that into day and time of day. c_encoding is 0
// for Sunday, which indexes weekdays. The text also serves as Last-Modified and is compared as-is
// with If-Range.
std::string http_date(std::filesystem::file_time_type time) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(file_clock::to_sys(time));
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss clock{seconds - day};
    static constexpr const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(
        text, sizeof text, "%s, %02u %s %d %02d:%02d:%02d GMT", weekdays[weekday{day}.c_encoding()],
        static_cast<unsigned>(date.day()), months[static_cast<unsigned>(date.month()) - 1],
        static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return text;
}

// "bytes=N-" or "bytes=N-M" as [first, last]; anything else is no range we serve.
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>>
parse_range(std::string_view value) {
    // "bytes=100-" gives {100, none} and "bytes=100-199" gives {100, 199}. Suffix ranges like
    // "bytes=-500" (dash at 0), lists with a comma, last before first and non-numbers (stoull
    // throws) all give nullopt.
    if (!value.starts_with("bytes="))
        return std::nullopt;
    value.remove_prefix(6);
    const auto dash = value.find('-');
    if (dash == std::string_view::npos || dash == 0 || value.find(',') != std::string_view::npos)
        return std::nullopt;
    try {
        std::uint64_t first = std::stoull(std::string(value.substr(0, dash)));
        if (dash + 1 == value.size())
            return std::pair{first, std::optional<std::uint64_t>{}};
        std::uint64_t last = std::stoull(std::string(value.substr(dash + 1)));
        if (last < first)
            return std::nullopt;
        return std::pair{first, std::optional<std::uint64_t>{last}};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// Compares names case-insensitively and returns the first matching header's value, or nullopt when
// none matches.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    auto wanted = lower(name);
    for (const auto& [key, value] : headers)
        if (lower(key) == wanted)
            return value;
    return std::nullopt;
}

// Everything shared by the owner's thread, the acceptor and the connection threads. mutex guards
// all the fields below it. wake cuts pauses short at stop, and answered is signalled whenever a
// request's result is recorded.
struct HttpsTestServer::State {
    SslContext tls;
    int listener = -1;
    std::uint16_t port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    std::condition_variable wake;
    mutable std::condition_variable answered;
    bool stopping = false;
    std::map<std::string, Response> responses;
    std::vector<std::pair<std::string, std::filesystem::path>> directories;
    std::vector<RecordedRequest> requests;
    FileServing file_serving;
    std::chrono::milliseconds latency{0};
    // Counts connections; each request records its connection's 1-based number, so tests can tell
    // whether a connection was reused.
    std::size_t accepted = 0;
    // Sockets whose threads still run. serve_connection erases a socket before closing it, under
    // the lock, so stop() only shuts down descriptors that are still open.
    std::set<int> open_sockets;
    std::vector<std::thread> connections;

    // SIGPIPE is ignored process-wide, so writing to a hung-up client returns an error and the
    // answer ends with Break.
    void start() {
#ifdef SIGPIPE
        // A client that hangs up mid-body must not end the test process.
        std::signal(SIGPIPE, SIG_IGN);
#endif
        std::tie(listener, port) = listen_on_loopback();
        acceptor = std::thread([this] { accept_loop(); });
    }

    // Order matters: stopping is set first so the acceptor returns once poke wakes it, and joining
    // the acceptor before taking connections ensures no thread is added afterwards. Sockets are
    // shut down under the lock, and threads are joined outside it because each takes the mutex on
    // its way out.
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        poke(port);
        acceptor.join();
        BIO_closesocket(listener);
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex);
            for (int socket : open_sockets)
                shutdown_socket(socket);
            threads = std::move(connections);
        }
        for (auto& thread : threads)
            thread.join();
    }

    // False when the server is stopping.
    bool pause(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, duration, [this] { return stopping; });
    }

    void accept_loop() {
        while (true) {
            // Accept blocks without the lock; the lock is taken after it returns so the stopping
            // flag is read reliably.
            int socket = BIO_accept_ex(listener, nullptr, 0);
            std::lock_guard lock(mutex);
            if (stopping) {
                // This is usually poke's own connection, closed without being served.
                if (socket != -1)
                    BIO_closesocket(socket);
                return;
            }
            if (socket == -1)
                continue;
            // Sending small writes at once keeps scripted piece sizes and pauses visible to the
            // client as separate arrivals.
            BIO_set_tcp_ndelay(socket, 1);
            open_sockets.insert(socket);
            std::size_t number = ++accepted;
            connections.emplace_back([this, socket, number] { serve_connection(socket, number); });
        }
    }

    // The inner scope destroys the Stream, and with it its SSL or BIO, while the descriptor is
    // still open; only then is the socket removed from open_sockets and closed.
    void serve_connection(int socket, std::size_t number) {
        {
            Stream stream(socket, tls.get());
            if (stream.handshake()) {
                After after = serve_requests(stream, number);
                // A Break leaves out the close notification, so the client sees an abrupt end.
                if (after != After::Break)
                    stream.close_gracefully();
            }
        }
        std::lock_guard lock(mutex);
        open_sockets.erase(socket);
        BIO_closesocket(socket);
    }

    // pending carries bytes read past the current request, so pipelined requests are answered in
    // order on one connection.
    After serve_requests(Stream& stream, std::size_t number) {
        std::string pending;
        std::vector<char> buffer(16 * 1024);
        while (true) {
            std::size_t head_end;
            while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
                // A head that grows past 64 KiB without a blank line ends the connection.
                if (pending.size() > 64 * 1024)
                    return After::Close;
                std::size_t n = stream.read(buffer.data(), buffer.size());
                if (n == 0)
                    return After::Close;
                pending.append(buffer.data(), n);
            }
            auto parsed = parse_request(std::string_view(pending).substr(0, head_end));
            pending.erase(0, head_end + 4);
            if (!parsed)
                return After::Close;
            // A request body is read and dropped.
            while (pending.size() < parsed->body_length) {
                std::size_t n = stream.read(buffer.data(), buffer.size());
                if (n == 0)
                    return After::Close;
                pending.append(buffer.data(), n);
            }
            pending.erase(0, static_cast<std::size_t>(parsed->body_length));

            parsed->record.connection = number;
            // The request is recorded before it is answered, with status 0 until the answer
            // finishes; answered_requests waits for those. The index stays valid because requests
            // is only appended to.
            std::size_t index = 0;
            {
                std::lock_guard lock(mutex);
                index = requests.size();
                requests.push_back(parsed->record);
            }
            Sent sent;
            After after = answer(stream, parsed->record, sent);
            {
                std::lock_guard lock(mutex);
                requests[index].status = sent.status;
                requests[index].body_bytes = sent.body_bytes;
            }
            answered.notify_all();
            if (after != After::KeepAlive)
                return after;
            // After a full answer, a client that asked to close gets Close even when the response
            // framing allowed keep-alive.
            if (parsed->wants_close)
                return After::Close;
        }
    }

    // Under the lock, copies the file settings, the latency and any scripted response, so
    // respond() or set_file_serving() calls during a send do not touch what is being sent. An
    // exact-path response wins over directories.
    After answer(Stream& stream, const RecordedRequest& request, Sent& sent) {
        const auto& path = request.path;
        std::optional<Response> scripted;
        std::optional<std::filesystem::path> file;
        FileServing serving;
        std::chrono::milliseconds wait{0};
        {
            std::lock_guard lock(mutex);
            serving = file_serving;
            wait = latency;
            if (auto found = responses.find(path); found != responses.end()) {
                scripted = found->second;
            } else {
                // Directories are sorted longest prefix first, so the first match is the longest.
                // The loop stops there even when no file is found, giving 404 rather than trying a
                // shorter prefix.
                for (const auto& [prefix, directory] : directories) {
                    if (!path.starts_with(prefix))
                        continue;
                    auto relative = percent_decode(std::string_view(path).substr(prefix.size()));
                    // An empty remainder (the path equals the prefix), an embedded NUL or a
                    // backslash makes the request a 404.
                    if (!relative || relative->empty() ||
                        relative->find('\0') != std::string::npos ||
                        relative->find('\\') != std::string::npos)
                        break;
                    // Built from the decoded bytes as UTF-8, so non-ASCII names map the same way
                    // on every platform.
                    std::filesystem::path candidate =
                        directory /
                        std::filesystem::path(std::u8string(relative->begin(), relative->end()));
                    // Any ".." component, as in "/files/a/../b", makes the request a 404 instead
                    // of leaving the directory.
                    bool climbs = std::any_of(candidate.begin(), candidate.end(),
                                              [](const auto& part) { return part == ".."; });
                    if (!climbs && std::filesystem::is_regular_file(candidate))
                        file = candidate;
                    break;
                }
            }
        }
        // Latency delays every answer, 404s included; a stop during the wait ends the connection
        // with Break.
        if (wait.count() > 0 && !pause(wait))
            return After::Break;
        if (scripted) {
            ScriptedBody body(*scripted);
            return send(stream, *scripted, body, scripted->body.size() + scripted->filler_bytes,
                        sent);
        }
        if (file)
            return send_file(stream, request, *file, serving, sent);
        Response missing;
        missing.status = 404;
        missing.reason = "Not Found";
        missing.body = "Not Found";
        ScriptedBody body(missing);
        return send(stream, missing, body, missing.body.size(), sent);
    }

    // The ETag is quoted hex size, a dash, and hex modification-time ticks: a 300-byte file gives
    // "12c-…". ETag and Last-Modified are sent only when FileServing asks. When cut_path names
    // this path, break_after makes the body stop after cut_after bytes and the connection drop.
    After send_file(Stream& stream, const RecordedRequest& request,
                    const std::filesystem::path& file, const FileServing& serving, Sent& sent) {
        const auto size = std::filesystem::file_size(file);
        const auto modified = std::filesystem::last_write_time(file);
        Response response;
        response.reason = "OK";
        const auto etag = "\"" + hex(static_cast<std::size_t>(size)) + "-" +
                          hex(static_cast<std::size_t>(modified.time_since_epoch().count())) + "\"";
        const auto last_modified = http_date(modified);
        if (serving.etag)
            response.headers.emplace_back("ETag", etag);
        if (serving.last_modified)
            response.headers.emplace_back("Last-Modified", last_modified);
        if (!serving.cut_path.empty() && serving.cut_path == request.path)
            response.break_after = serving.cut_after;

        std::uint64_t first = 0;
        std::uint64_t length = size;
        // With Ignored, no Accept-Ranges is sent and Range headers are never honoured, so the
        // answer is always a full 200.
        if (serving.ranges != FileServing::Ranges::Ignored)
            response.headers.emplace_back("Accept-Ranges", "bytes");
        auto range = request.header("Range");
        // A copy other than the one If-Range names is sent whole.
        auto if_range = request.header("If-Range");
        // A range is honoured when there is no If-Range, or when If-Range equals the ETag or
        // Last-Modified actually being sent; otherwise the whole file goes out with 200.
        // Unsatisfiable mode refuses every range regardless.
        bool same_copy = !if_range || (serving.etag && *if_range == etag) ||
                         (serving.last_modified && *if_range == last_modified);
        if (range && serving.ranges != FileServing::Ranges::Ignored &&
            (same_copy || serving.ranges == FileServing::Ranges::Unsatisfiable)) {
            auto asked = parse_range(*range);
            if (serving.ranges == FileServing::Ranges::Unsatisfiable || !asked ||
                asked->first >= size) {
                Response refused;
                refused.status = 416;
                refused.reason = "Range Not Satisfiable";
                refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
                ScriptedBody body(refused);
                return send(stream, refused, body, 0, sent);
            }
            first = asked->first;
            // The end is clipped to the file: for 100 bytes, "bytes=90-199" gives last 99, length
            // 10 and "bytes 90-99/100".
            const auto last = std::min(asked->second.value_or(size - 1), size - 1);
            length = last - first + 1;
            response.status = 206;
            response.reason = "Partial Content";
            response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                               std::to_string(last) + "/" +
                                                               std::to_string(size));
        }
        FileBody body(file, first);
        return send(stream, response, body, length, sent);
    }

    // Writes the head and up to size body bytes from source and returns how the connection
    // continues. The status is recorded before any write, so even a Break leaves it in the
    // request's record.
    After send(Stream& stream, const Response& response, BodySource& source, std::uint64_t size,
               Sent& record) {
        record.status = response.status;
        if (response.delay_before_head.count() > 0 && !pause(response.delay_before_head))
            return After::Break;
        bool chunked = response.framing == Response::Framing::Chunked;
        bool close_after = response.framing == Response::Framing::CloseDelimited;
        std::string head =
            "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
        // Content-Length is left out for 204 and 304 unless announced_length is set. An announced
        // length that differs from the bytes sent, such as 1000 announced and 600 sent, makes the
        // connection close after the body.
        if (response.framing == Response::Framing::ContentLength) {
            bool bodyless = response.status == 204 || response.status == 304;
            if (response.announced_length || !bodyless)
                head +=
                    "Content-Length: " + std::to_string(response.announced_length.value_or(size)) +
                    "\r\n";
            close_after = response.announced_length.value_or(size) != size;
        } else if (chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        } else {
            // Close-delimited framing: the body ends when the connection does, so Close is
            // returned afterwards.
            head += "Connection: close\r\n";
        }
        for (const auto& [name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        if (!stream.write(head))
            return After::Break;

        // break_after caps what is sent: size 1000 with break_after 400 sends 400 bytes and then
        // Break.
        std::uint64_t limit = std::min(size, response.break_after.value_or(size));
        std::uint64_t sent = 0;
        std::size_t piece_index = 0;
        std::string piece;
        while (sent < limit) {
            if (piece_index > 0 && response.pause_between_pieces.count() > 0 &&
                !pause(response.pause_between_pieces))
                return After::Break;
            std::size_t want = write_size;
            // The last scripted size repeats: sizes {1, 10} give pieces of 1, 10, 10 and so on,
            // each cut to what remains.
            if (!response.piece_sizes.empty())
                want = response.piece_sizes[std::min(piece_index, response.piece_sizes.size() - 1)];
            want = static_cast<std::size_t>(std::min<std::uint64_t>(want, limit - sent));
            ++piece_index;
            piece.resize(want);
            std::size_t got = source.read(piece.data(), want);
            // A source that runs dry before size, such as a file that shrank, ends the connection
            // with Break.
            if (got == 0)
                return After::Break;
            piece.resize(got);
            bool written =
                chunked ? stream.write(hex(got) + "\r\n" + piece + "\r\n") : stream.write(piece);
            if (!written)
                return After::Break;
            sent += got;
            record.body_bytes = sent;
        }
        // Only a cut shorter than the body skips the terminating chunk and drops the connection; a
        // break_after at or past size changes nothing.
        if (response.break_after && *response.break_after < size)
            return After::Break;
        if (chunked && !stream.write("0\r\n\r\n"))
            return After::Break;
        return close_after ? After::Close : After::KeepAlive;
    }
};

// The TLS context is set before start(), so every connection thread sees it without locking.
HttpsTestServer::HttpsTestServer(const ServerIdentity& identity)
    : state_(std::make_unique<State>()) {
    state_->tls = make_tls_context(identity);
    state_->start();
}

HttpsTestServer::HttpsTestServer(PlainHttp) : state_(std::make_unique<State>()) {
    state_->start();
}

// Stopping joins every server thread before State is freed.
HttpsTestServer::~HttpsTestServer() {
    state_->stop();
}

std::uint16_t HttpsTestServer::port() const {
    return state_->port;
}

// Port 54321 gives "localhost:54321".
std::string HttpsTestServer::host() const {
    return "localhost:" + std::to_string(state_->port);
}

std::string HttpsTestServer::url(std::string_view path) const {
    return std::string(state_->tls ? "https://" : "http://") + host() + std::string(path);
}

// stable_sort keeps registration order among prefixes of equal length, so for a repeated prefix
// the first registration wins.
void HttpsTestServer::serve_directory(std::string prefix, std::filesystem::path directory) {
    std::lock_guard lock(state_->mutex);
    state_->directories.emplace_back(std::move(prefix), std::move(directory));
    // The longest prefix decides.
    std::stable_sort(state_->directories.begin(), state_->directories.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

// Replaces any earlier response for the same path; requests answered afterwards see it.
void HttpsTestServer::respond(std::string path, Response response) {
    std::lock_guard lock(state_->mutex);
    state_->responses.insert_or_assign(std::move(path), std::move(response));
}

void HttpsTestServer::set_file_serving(FileServing serving) {
    std::lock_guard lock(state_->mutex);
    state_->file_serving = std::move(serving);
}

void HttpsTestServer::set_latency(std::chrono::milliseconds latency) {
    std::lock_guard lock(state_->mutex);
    state_->latency = latency;
}

// A snapshot that may hold status 0 for requests still being answered.
std::vector<RecordedRequest> HttpsTestServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

// Waits up to 10 seconds until every recorded request has a status, then returns the snapshot
// either way. A request whose head has not been parsed yet is not waited for.
std::vector<RecordedRequest> HttpsTestServer::answered_requests() const {
    std::unique_lock lock(state_->mutex);
    state_->answered.wait_for(lock, std::chrono::seconds(10), [&] {
        return std::ranges::all_of(state_->requests,
                                   [](const RecordedRequest& r) { return r.status != 0; });
    });
    return state_->requests;
}

std::size_t HttpsTestServer::accepted_connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

// Only opens a listening socket; nothing in this type accepts on it, so a client's request stays
// unanswered.
SilentTcpListener::SilentTcpListener() {
    std::tie(socket_, port_) = listen_on_loopback();
}

SilentTcpListener::~SilentTcpListener() {
    BIO_closesocket(socket_);
}

} // namespace qel::test
