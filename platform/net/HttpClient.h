#pragma once
// HTTPS requests on libcurl, for services that talk to servers of the user's or the maker's.
//   [x] one blocking call for code already on a worker, and one call that runs on the client's
//       worker and completes on the main queue through a liveness token
//   [x] https only, certificates verified, no redirect followed (a 3xx is the caller's answer)
//   [x] a cap on every response body, enforced while receiving; a discard mode that counts
//   [x] bodies from memory or streamed from an open descriptor (rewound for every attempt)
//   [x] every request ends: a connect time-out, a stall limit (too few bytes a second for too
//       long, in either direction) and a deadline: from the start for every request that is not
//       an upload, from the body's arrival at the server for an upload
//   [x] the final reply's headers, names in lower case
//   [x] tests: host redirection (CONNECT_TO), a CA file, plain http to 127.0.0.1 and ::1
//   [ ] cookies, proxies of our own, compression, HTTP authentication schemes
// Nothing here logs headers or bodies: they carry passwords and tokens.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"

namespace tavrel::net {

inline constexpr std::size_t kDefaultMaxResponseBytes = 1 << 20;

struct Request {
    std::string method = "GET";
    std::string url{};
    std::vector<std::pair<std::string, std::string>> headers{};  // sent in this order
    // The body: `body`, or, when `bodyFd` is not -1, `bodySize` bytes read from offset 0 of that
    // descriptor (the caller keeps it open for the call).
    std::string body{};
    int bodyFd = -1;
    off_t bodySize = 0;
    // A reply body longer than this fails the transfer while it arrives (tooLarge).
    std::size_t maxResponseBytes = kDefaultMaxResponseBytes;
    // The reply body is counted against the cap and dropped, never kept.
    bool discardBody = false;
    // Sends a body that may take long: only a stall ends the sending; the deadline runs from
    // when the server has acknowledged the whole body to the end of the reply.
    bool upload = false;
};

struct Response {
    enum class Outcome {
        completed,  // a status line and a body within the cap arrived
        refused,    // the request was not sent: not https, not a valid URL, a bad body descriptor
        transport,  // no answer: name lookup, connection, TLS, cancelled
        timedOut,   // the connect time-out, the stall limit or the deadline ended the transfer
        tooLarge,   // the body passed the cap; the transfer was cut
    };
    Outcome outcome = Outcome::transport;
    long status = 0;                // the HTTP status, when one arrived
    std::string body{};             // empty in discard mode
    std::size_t receivedBytes = 0;  // body bytes accepted, never above the cap
    std::string error{};            // what failed, for a console line; never holds headers or bodies
    // The final reply's headers in arrival order, names in lower case, values without the
    // surrounding blanks; at most kMaxHeaderBytes of them are kept.
    std::vector<std::pair<std::string, std::string>> headers{};

    static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

    bool completed() const { return outcome == Outcome::completed; }
    // The first header of that name (any case), or none.
    const std::string* header(std::string_view name) const;
};

class HttpClient {
public:
    struct Options {
        // Seconds to reach the server and finish the TLS handshake.
        long connectSeconds = 20;
        // A transfer that moves fewer than `stallBytesPerSecond` bytes a second (sent or
        // received) for `stallSeconds` seconds has stalled and fails: a server that trickles a
        // byte now and then cannot hold a request open.
        long stallBytesPerSecond = 1024;
        long stallSeconds = 60;
        // Seconds to the end of the reply: from the start, or for an upload from when the server
        // has acknowledged its whole body.
        long deadlineSeconds = 60;
        // Tests: "host:port:address:port" entries, as CURLOPT_CONNECT_TO takes them.
        std::vector<std::string> connectTo{};
        // Tests: a CA bundle to trust instead of the system's.
        std::string caFile{};
        // Tests: plain http is allowed, and only to 127.0.0.1 and ::1.
        bool allowLoopbackHttpForTesting = false;
    };

    HttpClient();
    explicit HttpClient(Options options);
    // Cancels transfers in flight (they end as transport failures) and joins the worker.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Any thread but the main one: blocks until the exchange ends.
    Response perform(const Request& request) const;

    // Any thread: runs perform() on the client's worker, then `done` on `mainQueue` while
    // `owner` is alive (else the response is dropped).
    void send(Request request, dispatch::WeakToken owner, std::function<void(Response)> done,
              dispatch::MainQueue& mainQueue);

    // Any thread: transfers in flight and later ones fail at once. For teardown.
    void cancelAll() { cancelled_.store(true, std::memory_order_relaxed); }

private:
    Options options_;
    std::atomic<bool> cancelled_{false};
    std::unique_ptr<dispatch::SerialQueue> worker_;  // made on the first send()
    std::once_flag workerOnce_;
};

}  // namespace tavrel::net
