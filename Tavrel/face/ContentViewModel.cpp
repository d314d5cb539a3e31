#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/face/SettingsKeys.h"

#include "platform/dispatch/MainQueue.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "Tavrel/kit/FaceOpacity.h"
#include "Tavrel/video/WavePainter.h"
#include "platform/defaults/DefaultsCoercion.h"
#include "platform/notify/NotificationCenter.h"

namespace tavrel {

// ---- [SECTION] Settings keys ----

namespace {

bool readBool(defaults::Settings& store, const char* key, bool fallback) {
    const auto value = store.object(key);
    return value ? defaults::coerceToBool(&*value) : fallback;
}

double readDouble(defaults::Settings& store, const char* key, double fallback) {
    const auto value = store.object(key);
    return value ? defaults::coerceToDouble(&*value) : fallback;
}

std::optional<double> readOptionalDouble(defaults::Settings& store, const char* key) {
    const auto value = store.object(key);
    if (!value) return std::nullopt;
    return defaults::coerceToDouble(&*value);
}

std::string readString(defaults::Settings& store, const char* key, const char* fallback) {
    const auto value = store.object(key);
    if (!value) return fallback;
    return defaults::coerceToString(&*value).value_or(fallback);
}

}  // namespace

FaceSettings FaceSettings::read(defaults::Settings& store) {
    FaceSettings s;
    s.cameraOn = readBool(store, keys::kCameraPassthrough, false);
    s.cameraDim = readDouble(store, keys::kCameraDim, 0.55);
    s.storedFaceOpacity = readOptionalDouble(store, keys::kFaceOpacity);
    s.faceOpacity = s.storedFaceOpacity.value_or(0.55);
    s.cameraDeviceID = readString(store, keys::kCameraDeviceID, "");
    s.burnBlendRaw = readString(store, keys::kBurnBlend, "imprint");
    s.burnOpacity = readDouble(store, keys::kBurnOpacity, 0.5);
    s.videoModeRaw = readString(store, keys::kVideoMode, "live");
    s.previewInPlayback = readBool(store, keys::kPreviewInPlayback, true);
    s.duotone = readBool(store, keys::kDuotone, false);
    s.wholePass = readBool(store, keys::kWholePass, true);
    return s;
}

// ---- [SECTION] Meters, logo and camera button tint ----

Color cameraButtonTint(bool cameraOn, bool previewInPlayback) {
    return cameraOn && previewInPlayback ? TRPalette::amber : TRPalette::grey;
}

double tapeAspect(ScreenSize screen) { return screen.width / std::max(screen.height, 1.0); }

// ---- Construction ----

ContentViewModel::ContentViewModel(Deps deps)
    : engine(*deps.engine),
      store_(*deps.settings),
      mainQueue_(*deps.mainQueue),
      library_(*deps.library),
      training_(*deps.training),
      whatsNew_(*deps.whatsNew),
      camera_(deps.camera ? std::move(deps.camera) : std::make_unique<NullCamera>()),
      documents_(std::move(deps.documents)),
      clock_(deps.clock),
      videoLoop_(video::VideoLoop::make(tapeAspect(deps.screen), std::move(deps.tapeQueue))),
      settings_(FaceSettings::read(store_)),
      openWindow_(std::move(deps.openWindow)),
      sessionReadouts_(*deps.session),
      transport_(*deps.engine),
      mixer_(*deps.engine,
             deps.fxChain ? std::move(deps.fxChain) : std::make_unique<EngineFXChain>(deps.engine->effectChain())),
      memory_({.engine = deps.engine,
               .settings = deps.settings,
               .appGroup = deps.appGroup,
               .library = deps.library,
               .transport = &transport_,
               .mixer = &mixer_}) {
    assert(deps.engine && deps.mainQueue && deps.session && deps.settings && deps.library && deps.training &&
           deps.whatsNew &&
           "ContentViewModel needs the engine, the main queue, the session, the standard store, the library and both "
           "guide stores");
    // An interruption ended a recording: the record control shows it stopped.
    engine.setRecordingInterruptedHandler(liveness_.token().wrap([this] { transport_.layering().mirror(false); }));
    setUpSharing(std::move(deps.share));
}

ContentViewModel::~ContentViewModel() {
    engine.setRecordingInterruptedHandler(nullptr);
    // The camera's frame thread may be inside the burn handler: take it away before the tape goes.
    camera_->setBurnTarget(std::nullopt);
    camera_->stop();
    liveness_.end();
}

void ContentViewModel::beginFrame() {
    settings_ = FaceSettings::read(store_);
    watchSettings();
    watchMemory();
}

void ContentViewModel::watchSettings() {
    // The engine hears it first, then the switch is saved.
    monitorWatch_.observe(transport_.monitor().value(), [this](bool on) {
        engine.setMonitorOn(on);
        memory_.saveTransportState();
    });
}

ui::Binding<bool> ContentViewModel::wholePassBinding() {
    return {[this] { return settings_.wholePass; },
            [this](bool on) {
                settings_.wholePass = on;
                store_.set(keys::kWholePass, on);
            }};
}

ui::Binding<bool> ContentViewModel::monitorBinding() {
    return {[this] { return transport_.monitor().value(); }, [this](bool on) { transport_.monitor().set(on); }};
}

ui::Binding<bool> ContentViewModel::duotoneBinding() {
    return {[this] { return settings_.duotone; },
            [this](bool on) {
                settings_.duotone = on;
                store_.set(keys::kDuotone, on);
            }};
}

void ContentViewModel::fxSwitchPressed() {
    mixer_.toggleFX();
    memory_.saveFXState();
}

double ContentViewModel::faceOpacity() const {
    return tavrel::faceOpacity(settings_.cameraOn, settings_.storedFaceOpacity);
}

ScrubHeat::Instant ContentViewModel::now() const {
    const double seconds = clock_ ? clock_->now() : dispatch::systemClock()->now();
    return ScrubHeat::Instant(std::chrono::duration<double>(seconds));
}

// ---- [SECTION] Waveform strip and scrubbing ----

void ContentViewModel::scrubChanged(float x, float width) {
    // x / 0 would carry infinity or NaN into progress and the drawing.
    if (!(width > 0)) return;
    double f = static_cast<double>(x) / width;
    if (!std::isfinite(f)) return;
    f = std::max(std::min(f, 1.0), 0.0);
    scrubbing = true;
    progress = f;
    engine.seek(f);
}

void ContentViewModel::scrubEnded() { scrubbing = false; }

Color ContentViewModel::playheadColor() const {
    if (transport_.layering().value()) return TRPalette::red;
    if (transport_.dropHeld()) return TRPalette::amber;
    return TRPalette::text;
}

bool ContentViewModel::showsPrompt() const { return engine.loopFrames() == 0 && engine.playhead() == 0; }

image::ImageRef ContentViewModel::paintWave(int width, int height) const {
    if (width < 1 || height < 1) return nullptr;
    std::optional<image::Canvas> canvas = image::Canvas::make(width, height);
    if (!canvas) return nullptr;
    if (!wave.empty())
        video::WavePainter::draw(*canvas, wave, scrubHeat, true,
                                 {0, 0, static_cast<double>(width), static_cast<double>(height)});
    return std::move(*canvas).finish();
}

// ---- [SECTION] Transport: record ----

// What a press does, by state (QUANT = the keys::kWholePass setting):
//
//   engine loop | face layering | QUANT || writes
//   ------------+---------------+-------++------------------------------------------------------
//   none        | yes           | –     || markRequested; overdub off: layering off (face, engine)
//   ≥ 1 frame   | –             | on    || requestArm(!layering); the face's layering waits for
//               |               |       || the tick to copy the engine's after the seam
//   otherwise   | –             | –     || layering flipped at once (face, then engine)
void ContentViewModel::recordPressed() {
    if (!transport_.playing().value()) transport_.playing().set(true);
    if (engine.loopFrames() <= 0 && transport_.layering().value()) {
        engine.requestMark();
        if (!transport_.overdubMode().value()) transport_.layering().set(false);
        return;
    }
    if (settings_.wholePass && engine.loopFrames() >= 1) {
        const bool target = !transport_.layering().value();
        // A clear may have landed in between: then there is no seam to wait for.
        if (engine.loopFrames() >= 1)
            engine.requestArm(target);
        else
            engine.setLayering(target);
        return;
    }
    transport_.layering().set(!transport_.layering().value());
}

ContentViewModel::RecordLook ContentViewModel::recordLook() const {
    if (transport_.armed())
        return transport_.armBlink() ? RecordLook{1.0, TRPalette::red.opacity(0.3f), 0.6}
                                     : RecordLook{0.25, TRPalette::red.opacity(0.06f), 0};
    if (transport_.layering().value()) return {1.0, TRPalette::red.opacity(0.18f), 0.8};
    return {};
}

AudioSettingsModel& ContentViewModel::audioSettings() {
    if (!audioSettings_)
        audioSettings_ = std::make_unique<AudioSettingsModel>(
            AudioSettingsModel::Services{engine, sessionReadouts_, store_, engine.instrument(), openWindow_,
                                         [token = liveness_.token(), this](std::function<void()> block) {
                                             mainQueue_.post(token.wrap(std::move(block)));
                                         },
                                         [this] { showSettings = false; }});
    return *audioSettings_;
}

void ContentViewModel::settingsClosed() {
    audioSettings_.reset();
    memory_.reloadOverdubMode();
}

}  // namespace tavrel
