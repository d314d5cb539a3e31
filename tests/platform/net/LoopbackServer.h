#pragma once
// The test double for outside servers: an HTTPS server on 127.0.0.1 with a CA and certificate
// made at start with `openssl`, serving every host name the tests use. Clients reach it through
// connectTo() and trust caFile(), so https-only stays in force. Every request is kept in memory
// and written to requests.json in the case's artefact folder (method, path, query, headers,
// body), for looking at with jq.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/HttpClient.h"

namespace tavrel::testing {

struct RecordedRequest {
    std::string method;
    std::string host;  // the Host header without its port
    std::string path;
    std::string target;  // path and query as sent
    std::multimap<std::string, std::string> query;
    std::multimap<std::string, std::string> headers;
    std::string body;

    std::string header(const std::string& name) const;
};

struct Reply {
    int status = 200;
    std::string body{};
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers{};
    // When set, a body of this many bytes is streamed in place of `body`.
    std::optional<std::size_t> streamedBytes{};
    // When set, `body` goes out one byte at a time, this many seconds apart (a server that
    // trickles its answer); the headers, with the full length, go at once.
    std::optional<double> secondsPerByte{};
};

// A folder for this test case's artefacts under the build tree, emptied first.
std::filesystem::path caseArtefactFolder();

class LoopbackServer {
public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    // The hosts the certificate names.
    static const std::vector<std::string>& hostNames();

    // `plainHttp`: no TLS, for the tests of what the client refuses.
    explicit LoopbackServer(std::filesystem::path folder, bool plainHttp = false);
    ~LoopbackServer();

    void setHandler(Handler handler);
    int port() const { return port_; }
    const std::string& caFile() const { return caFile_; }
    // "host:443:127.0.0.1:<port>" for every host name.
    std::vector<std::string> connectTo() const;
    // HttpClient options that reach this server.
    net::HttpClient::Options clientOptions() const;

    std::vector<RecordedRequest> requests() const;
    std::filesystem::path requestsFile() const { return folder_ / "requests.json"; }

private:
    struct Impl;
    std::filesystem::path folder_;
    std::string caFile_;
    int port_ = 0;
    std::unique_ptr<Impl> impl_;
};

// A port that accepts connections and never answers: for idle time-outs.
class SilentPort {
public:
    SilentPort();
    ~SilentPort();
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Plain HTTP on 127.0.0.1 for one request: takes its body a few kilobytes at a time with a pause
// between reads (a slow uplink), then answers 200 at once. Its receive buffer is kept small so
// the client cannot hand the body to the kernel and call it sent.
class SlowReader {
public:
    // Reads `bytesPerRead` every `pause` until no more than `fastTail` bytes remain, then the rest
    // without pausing.
    SlowReader(std::size_t bytesPerRead, double pauseSeconds, std::size_t fastTail);
    ~SlowReader();
    int port() const { return port_; }
    // Body bytes taken so far.
    std::size_t bodyBytes() const { return bodyBytes_.load(); }

private:
    void serve(std::size_t bytesPerRead, double pauseSeconds, std::size_t fastTail);
    int fd_ = -1;
    int port_ = 0;
    std::atomic<std::size_t> bodyBytes_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace tavrel::testing
