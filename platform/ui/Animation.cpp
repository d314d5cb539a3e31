/*
 * Computes eased and spring motion from times the caller supplies. An eased value is derived
 * afresh from its start, duration and the time asked for, so reads change nothing. A spring
 * integrates from its last clock, so it must be stepped forward before its value is read.
 */
#include "platform/ui/Animation.h"

#include <algorithm>
#include <numbers>

namespace tavrel::ui {

double curveProgress(Curve curve, double t) {
    t = std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 1.0;
    switch (curve) {
        case Curve::linear: return t;
        case Curve::easeIn: return t * t * t;
        case Curve::easeOut: return 1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t);
        // Both halves meet at 0.5: 4 * 0.125 and 1 - 1 / 2.
        case Curve::easeInOut: return t < 0.5 ? 4.0 * t * t * t : 1.0 - std::pow(-2.0 * t + 2.0, 3.0) / 2.0;
    }
    return t;
}

void EasedValue::animate(double target, Ease ease, double now) {
    // Must run before the other fields change, since value() reads them: a linear 0 to 10
    // retargeted halfway starts from 5.
    from_ = value(now);
    to_ = target;
    start_ = now;
    duration_ = std::max(0.0, ease.duration);
    curve_ = ease.curve;
}

double EasedValue::value(double now) const {
    // Also keeps a zero duration from reaching the division.
    if (duration_ <= 0 || now >= start_ + duration_) return to_;
    return from_ + (to_ - from_) * curveProgress(curve_, (now - start_) / duration_);
}

void SpringValue::step(double now) {
    if (std::isnan(clock_) || now <= clock_) {
        if (std::isnan(clock_)) clock_ = now;
        return;
    }
    double dt = now - clock_;
    clock_ = now;
    // A long gap (a hidden window) lands the spring rather than integrating a second of motion.
    if (dt > 1.0) {
        value_ = target_;
        velocity_ = 0;
        return;
    }
    const double response = std::max(spring_.response, 1e-3);
    const double stiffness = std::pow(2.0 * std::numbers::pi / response, 2.0);
    const double damping = 4.0 * std::numbers::pi * std::max(spring_.dampingFraction, 0.0) / response;
    // Semi-implicit Euler in sub-steps of at most 1 ms: stable for every response above.
    while (dt > 0) {
        const double h = std::min(dt, 0.001);
        velocity_ += (-stiffness * (value_ - target_) - damping * velocity_) * h;
        value_ += velocity_ * h;
        dt -= h;
    }
}

}  // namespace tavrel::ui
