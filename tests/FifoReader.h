#pragma once
// A FIFO where a reader expects a file: the reader must give up at once, not wait for a writer
// that never comes. A reader that does wait would hang the test, so it is run on a thread and,
// once it has clearly not returned on its own, freed by opening and closing the FIFO's writing
// end (it then reads an empty stream) and reported as a failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

namespace tavrel::testing {

// True when `read` returned without anyone writing to `fifo`.
inline bool returnsWithoutAWriter(const std::filesystem::path& fifo, const std::function<void()>& read) {
    std::promise<void> done;
    std::future<void> returned = done.get_future();
    std::thread reader([&] {
        read();
        done.set_value();
    });
    // Generous: a reader that refuses a FIFO returns in microseconds even on a loaded machine.
    bool onItsOwn = returned.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    while (returned.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    reader.join();
    return onItsOwn;
}

}  // namespace tavrel::testing
