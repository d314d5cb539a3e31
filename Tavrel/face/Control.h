#pragma once
// One control of the face that the engine plays and the store may remember: its value, its
// settings key, its range and the engine setter it drives, in one object. The binding, the
// persistence and the tick all go through it, so the face holds no second copy to keep in step.
// Main thread, all of it.
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/defaults/Settings.h"
#include "platform/ui/Binding.h"

namespace tavrel {

template <typename T>
class Control {
public:
    struct Range {
        T min, max;
    };
    struct Spec {
        const char* key = nullptr;      // the standard store's key; none: saved with another record
        T initial{};                    // until the first write; also what a value that is not a number becomes
        std::optional<Range> range{};   // none: every value is taken as it is
        std::function<void(T)> sink{};  // the engine's setter; none: the face's alone
    };

    explicit Control(Spec spec) : spec_(std::move(spec)), value_(spec_.initial) {}

    T value() const { return value_; }
    const char* key() const { return spec_.key; }

    // Clamps, keeps and hands the value to the engine.
    void set(T v) {
        value_ = clamped(v);
        push();
    }
    // Hands the kept value to the engine again (the engine's side was reset or never told).
    void push() const {
        if (spec_.sink) spec_.sink(value_);
    }
    // The engine's own value taken in, not sent back: the tick's mirror, a restore's read-back.
    void mirror(T engineValue) { value_ = engineValue; }

    // The stored value, clamped, through set(): what was stored reaches the engine. An absent
    // key reads as the store's default for its type.
    void load(defaults::Settings& store) {
        if constexpr (std::is_same_v<T, bool>) {
            set(store.boolForKey(spec_.key));
        } else {
            // Clamped in double before narrowing: a huge stored value is the range's end, not the initial value.
            const double d = store.doubleForKey(spec_.key);
            if (!std::isfinite(d)) return set(spec_.initial);
            set(static_cast<T>(spec_.range ? std::clamp(d, static_cast<double>(spec_.range->min),
                                                        static_cast<double>(spec_.range->max))
                                           : d));
        }
    }
    // What the store keeps under key().
    defaults::DefaultsValue stored() const {
        if constexpr (std::is_floating_point_v<T>)
            return static_cast<double>(value_);
        else
            return value_;
    }
    // Stores the value under key() unless the store holds it already: an unchanged value writes no file.
    void save(defaults::Settings& store) const {
        defaults::DefaultsValue value = stored();
        if (const auto held = store.object(spec_.key); held && *held == value) return;
        store.set(spec_.key, std::move(value));
    }
    // A settings sheet's switch on this control: what the sheet sets is kept, reaches the engine
    // and is stored at once, so the sheet holds no copy and the face reloads nothing when it closes.
    // The control and `store` outlive the binding.
    ui::Binding<T> bindingSavedTo(defaults::Settings& store) {
        return {[this] { return value(); },
                [this, &store](T v) {
                    set(v);
                    save(store);
                }};
    }

private:
    T clamped(T v) const {
        if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(v)) return spec_.initial;
        }
        return spec_.range ? std::clamp(v, spec_.range->min, spec_.range->max) : v;
    }

    Spec spec_;
    T value_;
};

}  // namespace tavrel
