/*
 * Builds each tagged line in full, then under one mutex hands it to the live Capture or writes and
 * flushes it to standard output.
 */
#include "platform/log/Log.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace tavrel::log {

namespace {

std::mutex& logMutex() {
    // Built on the first call, so even a static initialiser elsewhere can log.
    static std::mutex m;
    return m;
}

Capture* capture = nullptr;  // guarded by logMutex()

}  // namespace

void line(std::string_view tag, std::string_view message) {
    std::string text;
    // Four more for "[", "] " and the newline: tag "Media" with 10 bytes needs 19.
    text.reserve(tag.size() + message.size() + 4);
    text.append("[").append(tag).append("] ").append(message);
    std::lock_guard lock(logMutex());
    if (capture) {
        capture->lines_.push_back(std::move(text));
        return;
    }
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void linef(std::string_view tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args; the writing pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // n excludes the NUL: "abc" gives 3, so the limit is 4. On a format error the message stays
    // empty.
    if (n > 0) std::vsnprintf(message.data(), message.size() + 1, format, again);
    va_end(again);
    line(tag, message);
}

Capture::Capture() {
    std::lock_guard lock(logMutex());
    assert(!capture && "one log::Capture at a time: end the previous one first");
    capture = this;
}

Capture::~Capture() {
    std::lock_guard lock(logMutex());
    capture = nullptr;
}

std::vector<std::string> Capture::lines() const {
    std::lock_guard lock(logMutex());
    // Copied before the lock goes, as line() may append meanwhile.
    return lines_;
}

std::string Capture::text() const {
    std::lock_guard lock(logMutex());
    std::string all;
    for (const std::string& l : lines_) all.append(l).push_back('\n');
    return all;
}

}  // namespace tavrel::log
