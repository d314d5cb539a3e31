/*
 * Provides the servers that the network tests talk to, all bound to free ports on the loopback
 * address. The main one answers over TLS or plain HTTP on threads of its own: each request is
 * recorded, written to a JSON file, and then answered by whatever handler the test has set. The
 * record and the handler are shared between the test's thread and the server's threads under one
 * mutex. Two bare-socket servers cover what an HTTP library would not do: one never accepts a
 * connection, the other reads a body at a set pace before it replies.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/codec/UTF8.h"
#include "tests/BuildTree.h"

namespace tavrel::testing {
namespace {

// The assertion returns from this function only, so a caller carries on with its next command
// while the test is marked as failed. The command's output is discarded; the message shows the
// command itself.
void run(const std::string& command) { ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command; }

// A CA and a server certificate for every test host, signed by it.
void makeCertificates(const std::filesystem::path& dir) {
    const std::string d = dir.string();
    std::string names;
    // Builds "DNS:pds.test,DNS:pds2.test,..." with the comma before every name but the first.
    for (const auto& host : LoopbackServer::hostNames()) names += (names.empty() ? "DNS:" : ",DNS:") + host;
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before openssl reads it.
    std::ofstream(dir / "server.ext") << "subjectAltName=" << names << ",IP:127.0.0.1\n"
                                      << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    // -nodes leaves the key without a passphrase, which would otherwise make openssl stop and ask.
    // Two days of validity are enough, as every TLS server makes new certificates.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Tavrel Test CA'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout " +
        d + "/ca.key -out " + d + "/ca.pem");
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=pds.test -keyout " + d +
        "/server.key -out " + d + "/server.csr");
    // The host names come in through the extension file. Clients check them against
    // subjectAltName, so the subject pds.test alone would not cover the other hosts.
    run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
        "/ca.key -CAcreateserial -days 2" + " -extfile " + d + "/server.ext -out " + d + "/server.pem");
}

// Chooses the most readable form for the request file: parsed JSON if declared and valid, else
// short UTF-8 text as a string, else just the size. A body of 3,000,000 binary bytes becomes
// {"bytes": 3000000}.
nlohmann::json bodyJSON(const RecordedRequest& r) {
    const std::string type = r.header("Content-Type");
    if (type == "application/json") {
        // The false turns exceptions off: bad JSON gives a discarded value and falls through to
        // the forms below.
        auto parsed = nlohmann::json::parse(r.body, nullptr, false);
        if (!parsed.is_discarded()) return parsed;
    }
    if (r.body.size() <= 4096 && isValidUTF8(r.body)) return r.body;
    return {{"bytes", r.body.size()}};
}

// Binds `fd` to a free port on the loopback address and listens on it; the port, 0 on failure.
int listenOnLoopback(int fd) {
    // The port stays 0 from the initialiser, which asks the kernel to pick a free one;
    // getsockname() then reads back which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 8) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        return ntohs(address.sin_port);
    return 0;
}

}  // namespace

// Header names are compared without regard to case. An absent header gives an empty string, the
// same as a header with an empty value.
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return {};
}

// Gives the running test an empty folder named after it, such as
// "Http.LibcurlLoadsWithTheFirstRequestOnly". Must be called while a test runs, since there is no
// test info otherwise. A second call in the same test deletes what the first one's folder held.
std::filesystem::path caseArtefactFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path folder = std::filesystem::path(inBuildTree(TAVREL_TEST_ARTEFACTS)) /
                                   (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// The certificate and connectTo() both use this list, so a host added here is routed to the server
// and covered by its certificate at once.
const std::vector<std::string>& LoopbackServer::hostNames() {
    static const std::vector<std::string> names{"pds.test",  "pds2.test", "appview.test", "plc.test",
                                                "site.test", "web.test",  "wall.test",    "did.test"};
    return names;
}

struct LoopbackServer::Impl {
    // Held through the base class, so everything after construction is the same for TLS and plain
    // HTTP.
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    mutable std::mutex mutex;
    Handler handler;                    // guarded by mutex
    std::vector<RecordedRequest> seen;  // guarded by mutex
    std::atomic<bool> stopping{false};  // set by the destructor: trickling replies end
};

LoopbackServer::LoopbackServer(std::filesystem::path folder, bool plainHttp)
    : folder_(std::move(folder)), impl_(std::make_unique<Impl>()) {
    const auto certs = folder_ / "certs";
    std::filesystem::create_directories(certs);
    if (plainHttp) {
        impl_->server = std::make_unique<httplib::Server>();
    } else {
        makeCertificates(certs);
        caFile_ = (certs / "ca.pem").string();
        impl_->server =
            std::make_unique<httplib::SSLServer>((certs / "server.pem").c_str(), (certs / "server.key").c_str());
    }
    // Runs on the library's worker threads, possibly several at a time.
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        r.body = req.body;
        for (const auto& [k, v] : req.params) r.query.emplace(k, v);
        // The library adds entries with these prefixes for the connection's addresses; the client
        // did not send them, so they are left out.
        for (const auto& [k, v] : req.headers)
            if (k.rfind("REMOTE_", 0) != 0 && k.rfind("LOCAL_", 0) != 0) r.headers.emplace(k, v);
        // "pds.test:443" becomes "pds.test". Without a colon rfind gives npos, and the whole value
        // stays.
        r.host = r.header("Host").substr(0, r.header("Host").rfind(':'));
        Handler handler;
        {
            // One lock covers the record, the copy of the handler and the file, so concurrent
            // requests cannot write the file out of step with the list.
            std::lock_guard lock(impl_->mutex);
            impl_->seen.push_back(r);
            handler = impl_->handler;
            nlohmann::json all = nlohmann::json::array();
            for (const auto& s : impl_->seen) {
                nlohmann::json query = nlohmann::json::object(), headers = nlohmann::json::object();
                for (const auto& [k, v] : s.query) query[k] = v;
                for (const auto& [k, v] : s.headers) headers[k] = v;
                all.push_back({{"method", s.method},
                               {"host", s.host},
                               {"path", s.path},
                               {"query", query},
                               {"headers", headers},
                               {"body", bodyJSON(s)}});
            }
            // Rewritten in full for each request, so the file is complete JSON whenever a test
            // stops. The replace mode matters for headers or queries that are not UTF-8, on which
            // dump() would otherwise throw.
            std::ofstream(requestsFile(), std::ios::trunc)
                << all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        }
        // Called on a copy and outside the lock, so a handler may itself call requests() or
        // setHandler() without a deadlock.
        Reply reply = handler ? handler(r) : Reply{404, R"({"error":"NotFound"})"};
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        if (reply.secondsPerByte) {
            const auto pause = std::chrono::duration<double>(*reply.secondsPerByte);
            // The library calls the provider after this function has returned and reply is gone,
            // hence the body's own copy in the capture. Each call sends one byte.
            res.set_content_provider(reply.body.size(), reply.contentType,
                                     [this, body = reply.body, pause](size_t offset, size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(pause);
                                         // Returning false breaks the reply off, so shutting down
                                         // waits for about one pause and not for the rest of the
                                         // body.
                                         if (impl_->stopping.load()) return false;
                                         return sink.write(body.data() + offset, 1);
                                     });
        } else if (reply.streamedBytes) {
            const std::size_t total = *reply.streamedBytes;
            res.set_content_provider(total, reply.contentType,
                                     [](size_t offset, size_t length, httplib::DataSink& sink) {
                                         static const std::string chunk(64 * 1024, 'x');
                                         (void)offset;
                                         // length is what is still to be sent, so the last chunk
                                         // is cut to fit: 2,000,000 bytes are 30 full chunks and
                                         // one of 33,920.
                                         sink.write(chunk.data(), std::min(length, chunk.size()));
                                         return true;
                                     });
        } else {
            res.set_content(reply.body, reply.contentType);
        }
    };
    impl_->server->Get(".*", serve);
    impl_->server->Post(".*", serve);
    impl_->server->Put(".*", serve);
    // Binding here and not in the thread makes the port known before the constructor returns.
    port_ = impl_->server->bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
    // stop() is a no-op on a server whose loop has not begun, so the destructor waits for it.
    while (!impl_->server->is_running()) std::this_thread::yield();
}

LoopbackServer::~LoopbackServer() {
    // The flag goes first: the join below waits for replies in progress, and a trickling one could
    // otherwise go on for minutes.
    impl_->stopping.store(true);
    impl_->server->stop();
    impl_->thread.join();
}

// Applies to requests that arrive from now on; one already being answered keeps the handler it
// copied.
void LoopbackServer::setHandler(Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

std::vector<std::string> LoopbackServer::connectTo() const {
    std::vector<std::string> entries;
    // curl's form is host:port:address:port. The URL and the certificate check keep the test
    // host's name while the connection goes to this server.
    for (const auto& host : hostNames()) entries.push_back(host + ":443:127.0.0.1:" + std::to_string(port_));
    return entries;
}

net::HttpClient::Options LoopbackServer::clientOptions() const {
    net::HttpClient::Options options;
    options.connectTo = connectTo();
    options.caFile = caFile_;
    return options;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

// Listens but never accepts. The kernel still completes connections into the backlog, so a client
// gets connected and then hears nothing.
SilentPort::SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = listenOnLoopback(fd_);
}

SilentPort::~SilentPort() {
    if (fd_ >= 0) ::close(fd_);
}

SlowReader::SlowReader(std::size_t bytesPerRead, double pauseSeconds, std::size_t fastTail) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before listen(): the accepted socket inherits it, and the window stays this small.
    const int receiveBuffer = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    port_ = listenOnLoopback(fd_);
    // The arguments are captured by value because the thread outlives the constructor call.
    thread_ = std::thread([=, this] { serve(bytesPerRead, pauseSeconds, fastTail); });
}

SlowReader::~SlowReader() {
    // The descriptor is closed only after the join, so the thread never polls or accepts on a
    // number that may already belong to something else.
    stopping_.store(true);
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

// Handles one connection: reads the head, then the body at the set pace, then answers. Once the
// destructor sets stopping_, the waits for input give up and the function runs to its end.
void SlowReader::serve(std::size_t bytesPerRead, double pauseSeconds, std::size_t fastTail) {
    // Waits for readable input in short steps, so the destructor is never kept waiting long.
    auto readable = [this](int fd) {
        pollfd p{fd, POLLIN, 0};
        while (!stopping_.load())
            if (::poll(&p, 1, 100) > 0) return true;
        return false;
    };
    if (!readable(fd_)) return;
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::string head;
    char byte = 0;
    // One byte at a time, so that nothing of the body is swallowed with the head and the count
    // below stays exact.
    while (head.find("\r\n\r\n") == std::string::npos && readable(connection) && ::read(connection, &byte, 1) == 1)
        head += byte;
    std::size_t left = 0;
    // Only these two spellings are recognised; with neither, left stays 0 and the reply goes out
    // at once. stoul() stops at the line break after the number.
    for (std::string_view name : {"Content-Length: ", "content-length: "})
        if (const size_t at = head.find(name); at != std::string::npos)
            left = std::stoul(head.substr(at + name.size()));
    std::string buffer(bytesPerRead, '\0');
    while (left > 0 && readable(connection)) {
        // Pauses only while more than fastTail bytes are left; the rest is read as fast as it
        // comes.
        if (left > fastTail) std::this_thread::sleep_for(std::chrono::duration<double>(pauseSeconds));
        const ssize_t n = ::read(connection, buffer.data(), std::min(left, buffer.size()));
        if (n <= 0) break;
        left -= std::size_t(n);
        bodyBytes_ += std::size_t(n);
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    // Answers only if the whole body was read, so a client that gets "ok" has had every byte
    // taken.
    if (left == 0) (void)!::write(connection, reply.data(), reply.size());
    ::shutdown(connection, SHUT_WR);
    ::close(connection);
}

}  // namespace tavrel::testing
