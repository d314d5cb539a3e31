#pragma once
// The console: one tagged line per event ("[Engine] audio server reset — restarting").
//   [x] a line written whole to standard output and flushed, however many threads log at once
//   [x] printf formatting from a literal format (text from outside goes in as an argument)
//   [x] a capture for tests, in place of standard output
//   [ ] levels, files, rotation (the console is the log)
// Never call it from real-time code: it locks, allocates and writes.
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::log {

// Any thread but a real-time one: writes "[<tag>] <message>\n" to standard output and flushes it.
void line(std::string_view tag, std::string_view message);

// As line(), with the message made by printf from a literal format.
void linef(std::string_view tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Tests: while a Capture is alive, lines are kept in it instead of written out. One at a time.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Any thread. Each line as the console would show it, without its newline.
    std::vector<std::string> lines() const;
    // Any thread. The console text: every line with its newline.
    std::string text() const;

private:
    friend void line(std::string_view, std::string_view);
    std::vector<std::string> lines_;  // written by line() under the log's lock
};

}  // namespace tavrel::log
