#pragma once
// Runs a handler when a watched value changes between frames, with the new value; never for the
// first value seen. Stands in for the declarative framework's change callbacks.
#include <optional>
#include <utility>

namespace tavrel::ui {

template <typename T>
class ChangeWatcher {
public:
    // main thread; call once per frame with the current value.
    template <typename Handler>
    void observe(const T& value, Handler&& onChange) {
        if (!last_) {
            last_ = value;
            return;
        }
        if (*last_ == value) return;
        last_ = value;
        std::forward<Handler>(onChange)(value);
    }

private:
    std::optional<T> last_;
};

}  // namespace tavrel::ui
