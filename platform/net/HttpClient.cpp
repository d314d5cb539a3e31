#include "platform/net/HttpClient.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "platform/log/Log.h"
#include "platform/net/CurlLibrary.h"

namespace tavrel::net {

// [SECTION] what one transfer carries through its callbacks
// [SECTION] checks before sending
// [SECTION] perform, send

namespace {

struct Transfer {
    const Request& request;
    Response& response;
    const std::atomic<bool>& cancelled;
    std::chrono::seconds replyDeadline{};  // uploads: from the body's arrival to the reply's end
    off_t readOffset = 0;
    bool overflowed = false;
    std::size_t headerBytes = 0;
    std::optional<std::chrono::steady_clock::time_point> bodyArrived{};
    bool replyLate = false;
    std::vector<int> sockets{};  // open sockets of this transfer
};

std::string_view withoutBlanks(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// One header line per call. A status line starts a new reply (after a 100 Continue, say), so
// only the final reply's headers stay.
size_t receiveHeader(char* data, size_t size, size_t count, void* context) {
    auto& t = *static_cast<Transfer*>(context);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        t.response.headers.clear();
        t.headerBytes = 0;
        return n;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || t.headerBytes + n > Response::kMaxHeaderBytes) return n;
    t.headerBytes += n;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    t.response.headers.emplace_back(std::move(name), withoutBlanks(line.substr(colon + 1)));
    return n;
}

// Keeps at most the cap; the byte past it ends the transfer, so a hostile server cannot make us
// hold more than we asked for.
size_t receiveBody(char* data, size_t size, size_t count, void* context) {
    auto& t = *static_cast<Transfer*>(context);
    const size_t n = size * count;
    const size_t room = t.request.maxResponseBytes - t.response.receivedBytes;
    const size_t taken = std::min(n, room);
    if (!t.request.discardBody) t.response.body.append(data, taken);
    t.response.receivedBytes += taken;
    if (taken < n) {
        t.overflowed = true;
        return 0;  // short count: curl stops with CURLE_WRITE_ERROR
    }
    return n;
}

size_t sendBodyFromDescriptor(char* buffer, size_t size, size_t count, void* context) {
    auto& t = *static_cast<Transfer*>(context);
    const off_t left = t.request.bodySize - t.readOffset;
    if (left <= 0) return 0;
    const size_t want = std::min(size * count, static_cast<size_t>(left));
    for (;;) {
        const ssize_t n = ::pread(t.request.bodyFd, buffer, want, t.readOffset);
        if (n < 0 && errno == EINTR) continue;
        // A file that shrank under us cannot deliver the length we announced.
        if (n <= 0) return CURL_READFUNC_ABORT;
        t.readOffset += n;
        return static_cast<size_t>(n);
    }
}

// curl rewinds when it must send the body again (a reused connection that closed).
int rewindBody(void* context, curl_off_t offset, int origin) {
    auto& t = *static_cast<Transfer*>(context);
    if (origin != SEEK_SET || offset < 0 || offset > t.request.bodySize) return CURL_SEEKFUNC_FAIL;
    t.readOffset = static_cast<off_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// The transfer's own sockets, opened and closed through curl's socket callbacks, so the send
// queue of the connection can be asked (curl names its socket only once the transfer is done).
curl_socket_t openSocket(void* context, curlsocktype, curl_sockaddr* address) {
    auto& t = *static_cast<Transfer*>(context);
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    t.sockets.push_back(fd);
    return fd;
}

int closeSocket(void* context, curl_socket_t fd) {
    auto& t = *static_cast<Transfer*>(context);
    t.sockets.erase(std::remove(t.sockets.begin(), t.sockets.end(), fd), t.sockets.end());
    return ::close(fd);
}

// Whether the server has acknowledged every byte written to the transfer's sockets. Bytes curl
// has handed over may still wait in the send queue (megabytes of them when the kernel's buffer
// has grown), so "sent" means acknowledged.
bool sendQueueEmpty(const Transfer& t) {
    for (const int fd : t.sockets) {
        int unacknowledged = 0;
        if (::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0) return false;
    }
    return true;
}

// Called by curl while the transfer runs (at least once a second). Ends a cancelled transfer,
// and an upload whose reply has not ended `replyDeadline` after its body arrived: a server that
// trickles its answer just above the stall limit must not hold the upload for ever.
int watchTransfer(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto& t = *static_cast<Transfer*>(context);
    if (t.cancelled.load(std::memory_order_relaxed)) return 1;
    if (!t.request.upload) return 0;
    const curl_off_t bodyBytes =
        t.request.bodyFd >= 0 ? curl_off_t(t.request.bodySize) : curl_off_t(t.request.body.size());
    // Still sending (or sending again after a rewind): the stall limit watches this part.
    if (uploaded < bodyBytes) {
        t.bodyArrived.reset();
        return 0;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!t.bodyArrived) {
        if (!sendQueueEmpty(t)) return 0;
        t.bodyArrived = now;
    }
    if (now - *t.bodyArrived < t.replyDeadline) return 0;
    t.replyLate = true;
    return 1;
}

struct ParsedURL {
    std::string scheme;
    std::string host;
};

std::optional<ParsedURL> parseURL(const CurlLibrary& c, const std::string& url) {
    CURLU* handle = c.url();
    if (!handle) return std::nullopt;
    std::optional<ParsedURL> parsed;
    char* scheme = nullptr;
    char* host = nullptr;
    if (c.urlSet(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        c.urlGet(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        c.urlGet(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK)
        parsed = ParsedURL{scheme, host};
    c.freeMemory(scheme);
    c.freeMemory(host);
    c.urlCleanup(handle);
    return parsed;
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Step 1: the address and the headers, checked before anything leaves. Why the request is
// refused, or none.
const char* refusal(const Request& request, const std::optional<ParsedURL>& url, bool loopbackHttp) {
    if (!url) return "not a valid URL";
    if (url->scheme != "https" && !loopbackHttp) return "only https is allowed";
    for (const auto& [name, value] : request.headers)
        if (hasLineBreak(name) || hasLineBreak(value) || name.empty()) return "a header holds a line break";
    if (request.bodyFd >= 0 && request.bodySize < 0) return "a negative body size";
    return nullptr;
}

// Step 2: the transfer's rules: what may be spoken, for how long, and how much comes back.
// Returns the connect-to list, which the caller frees after the exchange.
curl_slist* setTransferRules(const CurlLibrary& c, CURL* curl, const HttpClient::Options& options, Transfer& transfer,
                             char* errorText, bool loopbackHttp) {
    c.easySetopt(curl, CURLOPT_URL, transfer.request.url.c_str());
    c.easySetopt(curl, CURLOPT_PROTOCOLS_STR, loopbackHttp ? "http" : "https");
    c.easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    c.easySetopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    c.easySetopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    c.easySetopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    c.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    c.easySetopt(curl, CURLOPT_CONNECTTIMEOUT, options.connectSeconds);
    c.easySetopt(curl, CURLOPT_LOW_SPEED_LIMIT, options.stallBytesPerSecond);
    c.easySetopt(curl, CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
    // An upload's body may take as long as the file needs while it keeps moving; its reply has
    // the deadline from the body's arrival (watchTransfer). Every other request has it from the
    // start.
    if (!transfer.request.upload) c.easySetopt(curl, CURLOPT_TIMEOUT, options.deadlineSeconds);
    c.easySetopt(curl, CURLOPT_ERRORBUFFER, errorText);
    c.easySetopt(curl, CURLOPT_WRITEFUNCTION, receiveBody);
    c.easySetopt(curl, CURLOPT_WRITEDATA, &transfer);
    c.easySetopt(curl, CURLOPT_HEADERFUNCTION, receiveHeader);
    c.easySetopt(curl, CURLOPT_HEADERDATA, &transfer);
    c.easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    c.easySetopt(curl, CURLOPT_XFERINFOFUNCTION, watchTransfer);
    c.easySetopt(curl, CURLOPT_XFERINFODATA, &transfer);
    c.easySetopt(curl, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    c.easySetopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
    c.easySetopt(curl, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
    c.easySetopt(curl, CURLOPT_CLOSESOCKETDATA, &transfer);
    curl_slist* connectTo = nullptr;
    for (const auto& entry : options.connectTo) connectTo = c.slistAppend(connectTo, entry.c_str());
    if (connectTo) c.easySetopt(curl, CURLOPT_CONNECT_TO, connectTo);
    if (!options.caFile.empty()) c.easySetopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
    // A test's loopback server must not be reached through the developer's proxy.
    if (connectTo || loopbackHttp) c.easySetopt(curl, CURLOPT_PROXY, "");
    return connectTo;
}

// Step 3: method, body and headers. Returns the header list, which the caller frees after the
// exchange.
curl_slist* setMethodAndBody(const CurlLibrary& c, CURL* curl, Transfer& transfer) {
    const Request& request = transfer.request;
    if (request.method == "GET") {
        c.easySetopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        c.easySetopt(curl, CURLOPT_POST, 1L);
        if (request.bodyFd >= 0) {
            c.easySetopt(curl, CURLOPT_READFUNCTION, sendBodyFromDescriptor);
            c.easySetopt(curl, CURLOPT_READDATA, &transfer);
            c.easySetopt(curl, CURLOPT_SEEKFUNCTION, rewindBody);
            c.easySetopt(curl, CURLOPT_SEEKDATA, &transfer);
            c.easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodySize));
        } else {
            c.easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            c.easySetopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        }
        if (request.method != "POST") c.easySetopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) headers = c.slistAppend(headers, (name + ": " + value).c_str());
    // No "Expect: 100-continue" pause before large bodies; and no form type curl would guess.
    headers = c.slistAppend(headers, "Expect:");
    bool hasContentType = std::any_of(request.headers.begin(), request.headers.end(),
                                      [](const auto& h) { return strcasecmp(h.first.c_str(), "Content-Type") == 0; });
    if (request.method != "GET" && !hasContentType) headers = c.slistAppend(headers, "Content-Type:");
    c.easySetopt(curl, CURLOPT_HTTPHEADER, headers);
    return headers;
}

// Step 4's answer: what the exchange came to, and a console line when it failed.
void settleOutcome(const CurlLibrary& c, CURLcode result, const Transfer& transfer, const char* errorText,
                   const std::string& host, Response& response) {
    const Request& request = transfer.request;
    if (result == CURLE_OK) {
        response.outcome = Response::Outcome::completed;
        return;
    }
    response.outcome = transfer.overflowed                                        ? Response::Outcome::tooLarge
                       : result == CURLE_OPERATION_TIMEDOUT || transfer.replyLate ? Response::Outcome::timedOut
                                                                                  : Response::Outcome::transport;
    response.error = transfer.overflowed  ? "reply body over " + std::to_string(request.maxResponseBytes) + " bytes"
                     : transfer.replyLate ? "no reply within " + std::to_string(transfer.replyDeadline.count()) +
                                                " s of sending the body"
                                          : (errorText[0] ? std::string(errorText) : c.easyStrerror(result));
    log::linef("Net", "%s %s failed: %s", request.method.c_str(), host.c_str(), response.error.c_str());
}

}  // namespace

const std::string* Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && strncasecmp(key.c_str(), name.data(), name.size()) == 0) return &value;
    return nullptr;
}

HttpClient::HttpClient() : HttpClient(Options{}) {}

HttpClient::HttpClient(Options options) : options_(std::move(options)) {}

HttpClient::~HttpClient() {
    cancelAll();
    worker_.reset();
}

Response HttpClient::perform(const Request& request) const {
    Response response;
    auto refuse = [&](const char* why) {
        response.outcome = Response::Outcome::refused;
        response.error = why;
        log::linef("Net", "%s refused: %s", request.method.c_str(), why);
        return response;
    };

    std::string unavailable;
    const CurlLibrary* library = curlLibrary(&unavailable);
    if (!library) return refuse(unavailable.c_str());
    const CurlLibrary& c = *library;

    const std::optional<ParsedURL> url = parseURL(c, request.url);
    const bool loopbackHttp = options_.allowLoopbackHttpForTesting && url && url->scheme == "http" &&
                              (url->host == "127.0.0.1" || url->host == "[::1]");
    if (const char* why = refusal(request, url, loopbackHttp)) return refuse(why);

    CURL* curl = c.easyInit();
    if (!curl) return refuse("libcurl could not make a handle");
    Transfer transfer{request, response, cancelled_, std::chrono::seconds(options_.deadlineSeconds)};
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* connectTo = setTransferRules(c, curl, options_, transfer, errorText, loopbackHttp);
    curl_slist* headers = setMethodAndBody(c, curl, transfer);

    // Step 4: the exchange.
    const CURLcode result = c.easyPerform(curl);
    c.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    settleOutcome(c, result, transfer, errorText, url->host, response);

    c.slistFreeAll(headers);
    c.slistFreeAll(connectTo);
    c.easyCleanup(curl);
    return response;
}

void HttpClient::send(Request request, dispatch::WeakToken owner, std::function<void(Response)> done,
                      dispatch::MainQueue& mainQueue) {
    std::call_once(workerOnce_,
                   [this] { worker_ = std::make_unique<dispatch::SerialQueue>("app.quorvane.tavrel.net"); });
    worker_->async([this, request = std::move(request), owner, done = std::move(done), &mainQueue] {
        Response response = perform(request);
        mainQueue.post(owner.wrap([done, response = std::move(response)] { done(response); }));
    });
}

}  // namespace tavrel::net
