/*
 * Mirrors the stored video settings into fields the sheet can draw, and writes the user's choices
 * back. Each setter stores its value, then runs readSettings, so the fields are current at once.
 * readSettings also starts and stops the timer that refreshes the two diagnostics lines. That
 * timer can start only after appear, and disappear stops it.
 */
#include "Tavrel/face/VideoPassthroughSettingsModel.h"
#include "Tavrel/face/SettingsKeys.h"

#include <algorithm>
#include <cmath>

namespace tavrel {

VideoPassthroughSettingsModel::VideoPassthroughSettingsModel(Services services) : services_(std::move(services)) {}

VideoPassthroughSettingsModel::~VideoPassthroughSettingsModel() {
    // Ended before the timer goes, so a tick that is already queued does no work on a model being
    // destroyed.
    liveness_.end();
    timer_.reset();
}

void VideoPassthroughSettingsModel::appear() {
    shown_ = true;
    // Lines from the last showing are dropped; both stay empty until the timer's first tick.
    diagLine_.clear();
    tapeDiag_.clear();
    cameras_ = services_.lenses();
    const std::string stored = text(keys::kCameraDeviceID, "");
    const bool known = std::any_of(cameras_.begin(), cameras_.end(), [&](const auto& c) { return c.id == stored; });
    if (!known) services_.settings.set(keys::kCameraDeviceID, cameras_.empty() ? std::string() : cameras_.front().id);
    readSettings();
}

void VideoPassthroughSettingsModel::disappear() {
    // Cleared as well as the timer, or the next readSettings would start a new one.
    shown_ = false;
    timer_.reset();
}

double VideoPassthroughSettingsModel::number(const char* key, double fallback) {
    // Looks for the object first to tell a stored 0 from a missing key: a dim of 0 stays 0 and
    // does not turn into 0.55.
    return services_.settings.object(key) ? services_.settings.doubleForKey(key) : fallback;
}

std::string VideoPassthroughSettingsModel::text(const char* key, const char* fallback) {
    return services_.settings.stringForKey(key).value_or(fallback);
}

void VideoPassthroughSettingsModel::readSettings() {
    cameraOn_ = services_.settings.boolForKey(keys::kCameraPassthrough);
    cameraDim_ = number(keys::kCameraDim, 0.55);
    faceOpacity_ = number(keys::kFaceOpacity, 0.55);
    burnOpacity_ = number(keys::kBurnOpacity, 0.5);
    cameraDeviceID_ = text(keys::kCameraDeviceID, "");
    videoMode_ = text(keys::kVideoMode, "live");
    burnBlend_ = text(keys::kBurnBlend, "imprint");
    outputAttached_ = services_.outputAttached();
    problem_ = services_.problem();
    // The diagnostics are on screen exactly while the sheet is and the camera is on.
    const bool diagnostics = shown_ && cameraOn_;
    // This runs every frame, so a running timer is left alone; replacing it each time would
    // restart its half second before it could fire.
    if (diagnostics && !timer_) {
        timer_ = std::make_unique<dispatch::RepeatingTimer>(services_.main, 0.5, 0.5,
                                                            liveness_.token().wrap([this] { refreshDiagnostics(); }));
    } else if (!diagnostics && timer_) {
        timer_.reset();
    }
}

void VideoPassthroughSettingsModel::setCameraOn(bool on) {
    services_.settings.set(keys::kCameraPassthrough, on);
    readSettings();
}

VideoPassthroughSettingsModel::Options VideoPassthroughSettingsModel::cameraOptions() const {
    Options options;
    for (const auto& lens : cameras_) options.emplace_back(lens.label, lens.id);
    return options;
}

void VideoPassthroughSettingsModel::selectCamera(const std::string& id) {
    services_.settings.set(keys::kCameraDeviceID, id);
    readSettings();
}

void VideoPassthroughSettingsModel::setCameraDim(double value) {
    // The bounds apply on writing only: 1.2 is stored as 0.9, but a value put under the key
    // elsewhere is read as it stands.
    services_.settings.set(keys::kCameraDim, std::clamp(value, 0.0, 0.9));
    readSettings();
}

void VideoPassthroughSettingsModel::setFaceOpacity(double value) {
    services_.settings.set(keys::kFaceOpacity, std::clamp(value, 0.15, 1.0));
    readSettings();
}

void VideoPassthroughSettingsModel::setBurnOpacity(double value) {
    services_.settings.set(keys::kBurnOpacity, std::clamp(value, 0.05, 1.0));
    readSettings();
}

void VideoPassthroughSettingsModel::setVideoMode(const std::string& value) {
    services_.settings.set(keys::kVideoMode, value);
    readSettings();
}

void VideoPassthroughSettingsModel::setBurnBlend(const std::string& value) {
    services_.settings.set(keys::kBurnBlend, value);
    readSettings();
}

std::string VideoPassthroughSettingsModel::percent(double value) {
    const double hundredths = value * 100;
    // NaN and infinity have no integer to be cast to, so they read as 0%.
    if (!std::isfinite(hundredths)) return "0%";
    return std::to_string(static_cast<long long>(std::trunc(hundredths))) + "%";
}

std::string VideoPassthroughSettingsModel::dimText() const { return "Dim  " + percent(cameraDim_); }
std::string VideoPassthroughSettingsModel::faceOpacityText() const { return "Face opacity  " + percent(faceOpacity_); }
std::string VideoPassthroughSettingsModel::imprintText() const { return "Imprint  " + percent(burnOpacity_); }

const VideoPassthroughSettingsModel::Options& VideoPassthroughSettingsModel::modeOptions() {
    // Built on the first call and shared after that. The second text of each pair is what gets
    // stored, and showsBlend compares it with "burn", so the two must change together.
    static const Options options = {
        {"LIVE  \u2014  camera only, nothing recorded", "live"},
        {"BURN-IN  \u2014  every lap composites onto the last", "burn"},
        {"MOSAIC  \u2014  each take gets its own cell", "mosaic"},
    };
    return options;
}

const VideoPassthroughSettingsModel::Options& VideoPassthroughSettingsModel::blendOptions() {
    // "imprint" is also the fallback in readSettings; if it were renamed here alone, a fresh
    // install would have no matching choice.
    static const Options options = {
        {"IMPRINT  \u2014  newest pass fades over the last", "imprint"},
        {"LIGHTEN  \u2014  brightest wins \u2014 light trails build up", "lighten"},
        {"DARKEN  \u2014  darkest wins \u2014 ink builds up", "darken"},
        {"DIFFERENCE  \u2014  motion only \u2014 still scenery cancels out", "difference"},
    };
    return options;
}

void VideoPassthroughSettingsModel::refreshDiagnostics() {
    // Asked again so that the suffix fits the moment of the count. Between ticks readSettings
    // renews the flag while this text stays, so the colour can change before the suffix does.
    outputAttached_ = services_.outputAttached();
    diagLine_ = "camera frames " + std::to_string(services_.framesSeen()) + (outputAttached_ ? "" : kNotAttachedSuffix);
    tapeDiag_ = services_.tapeStats();
}

}  // namespace tavrel
