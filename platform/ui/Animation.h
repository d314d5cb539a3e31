#pragma once
// Time-based animation stepped by the frame clock (UiContext::now(), or a test's own clock), so a
// test moves time by hand and reads exact values.
//
// [x] eases: linear, ease-in, ease-out, ease-in-out over a duration
// [x] springs: response and damping fraction, as the declarative framework states them
// [ ] blend duration (springs here retarget at once)
#include <cmath>

namespace tavrel::ui {

enum class Curve { linear, easeIn, easeOut, easeInOut };

// The curve's progress at `t` in 0...1 (clamped): 0 at the start, 1 at the end.
double curveProgress(Curve curve, double t);

struct Ease {
    Curve curve = Curve::easeInOut;
    double duration = 0.35;  // seconds
};

// A value that eases from where it is to a target.
class EasedValue {
public:
    explicit EasedValue(double value = 0.0) : from_(value), to_(value) {}
    // Starts easing from the value at `now` to `target`.
    void animate(double target, Ease ease, double now);
    // Jumps with no animation.
    void set(double value) { from_ = to_ = value, duration_ = 0; }
    double value(double now) const;
    double target() const { return to_; }
    bool isMoving(double now) const { return duration_ > 0 && now < start_ + duration_; }

private:
    double from_, to_;
    double start_ = 0, duration_ = 0;
    Curve curve_ = Curve::linear;
};

struct Spring {
    double response = 0.55;          // seconds per oscillation, undamped
    double dampingFraction = 0.825;  // 1: critically damped, below: overshoots
};

// A value pulled to its target by a damped spring of unit mass; stepped forward by the frame
// clock. The spring keeps its velocity when the target changes.
class SpringValue {
public:
    explicit SpringValue(double value = 0.0) : value_(value), target_(value) {}
    void animate(double target, Spring spring) {
        target_ = target;
        spring_ = spring;
    }
    void set(double value) { value_ = target_ = value, velocity_ = 0; }
    // Moves the spring to `now`; the first call only sets the clock.
    void step(double now);
    double value() const { return value_; }
    double velocity() const { return velocity_; }
    double target() const { return target_; }
    // Still visibly moving: farther than `tolerance` from the target or not yet at rest.
    bool isMoving(double tolerance = 1e-3) const {
        return std::fabs(value_ - target_) > tolerance || std::fabs(velocity_) > tolerance;
    }

private:
    double value_, target_;
    double velocity_ = 0;
    double clock_ = NAN;
    Spring spring_;
};

}  // namespace tavrel::ui
