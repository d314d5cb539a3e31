#pragma once
// A two-way binding to a value the caller owns: what a control reads to draw and writes when
// the user moves it. Built from a pointer or from a getter and a setter (settings, atomics).
#include <functional>
#include <utility>

namespace tavrel::ui {

template <typename T>
class Binding {
public:
    Binding() = default;
    Binding(T* target)  // NOLINT: a pointer is the common case, so it converts implicitly
        : get_([target] { return *target; }), set_([target](T v) { *target = std::move(v); }) {}
    Binding(std::function<T()> get, std::function<void(T)> set) : get_(std::move(get)), set_(std::move(set)) {}

    T get() const { return get_ ? get_() : T{}; }
    void set(T v) const {
        if (set_) set_(std::move(v));
    }
    explicit operator bool() const { return static_cast<bool>(get_); }

private:
    std::function<T()> get_;
    std::function<void(T)> set_;
};

}  // namespace tavrel::ui
