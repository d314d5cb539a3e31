#pragma once
// One control of the face that the engine plays and the store may remember: its value, its
// settings key, its range and the engine setter it drives, in one object. The binding, the
// persistence and the tick all go through it. A control with a source reads its value from the
// engine, so the face holds no copy to keep in step; one without keeps its own. Main thread, all
// of it.
#include <algorithm>
#include <cassert>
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
        T initial{};                    // until the first write (with a source: a restore with nothing
                                        // stored); also what a value that is not a number becomes
        std::optional<Range> range{};   // none: every value is taken as it is
        std::function<void(T)> sink{};  // the engine's setter; none: the face's alone
        std::function<T()> source{};    // the engine's getter: its value is the value; none: the face keeps one
    };

    explicit Control(Spec spec) : spec_(std::move(spec)), value_(spec_.initial) {}

    T value() const { return spec_.source ? spec_.source() : value_; }
    const char* key() const { return spec_.key; }

    // Clamps and hands the value to the engine; a control without a source keeps it too.
    void set(T v) {
        const T c = clamped(v);
        if (!spec_.source) value_ = c;
        if (spec_.sink) spec_.sink(c);
    }
    // Hands the value to the engine again (the engine's side was reset or never told).
    void push() const {
        if (spec_.sink) spec_.sink(value());
    }
    // A value from elsewhere taken in, not sent on (a restored chain's mix). A control that reads
    // the engine keeps nothing to take it into.
    void mirror(T v) {
        assert(!spec_.source && "a control that reads the engine keeps no value of its own");
        value_ = v;
    }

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
    // A launch's restore: what was stored, through load(). With nothing stored, a control that
    // reads the engine gives it the initial value (the engine may hold what an earlier face left
    // there); one that does not keeps its own.
    void restore(defaults::Settings& store) {
        if (store.object(spec_.key))
            load(store);
        else if (spec_.source)
            set(spec_.initial);
    }
    // What the store keeps under key().
    defaults::DefaultsValue stored() const {
        if constexpr (std::is_floating_point_v<T>)
            return static_cast<double>(value());
        else
            return value();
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
    T value_;  // unused with a source
};

}  // namespace tavrel
