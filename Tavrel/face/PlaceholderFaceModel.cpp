/*
 * Reads and writes gain, pan and monitor straight through to the engine's atomics, so the screen
 * shows the engine's current values and no copy here can drift from them.
 */
#include "Tavrel/face/PlaceholderFaceModel.h"

namespace tavrel {

PlaceholderFaceModel::PlaceholderFaceModel(AudioEngine& engine, OpenWindow openWindow)
    : engine_(engine), openWindow_(std::move(openWindow)) {}

// Relaxed order keeps each value whole but promises no order between them: another thread may see
// a new pan before a new gain.
float PlaceholderFaceModel::inputGain() const { return engine_.inputGain.load(std::memory_order_relaxed); }
float PlaceholderFaceModel::inputPan() const { return engine_.inputPan.load(std::memory_order_relaxed); }
bool PlaceholderFaceModel::monitorOn() const { return engine_.monitorOn.load(std::memory_order_relaxed); }

void PlaceholderFaceModel::setInputGain(float gain) { engine_.inputGain.store(gain, std::memory_order_relaxed); }
void PlaceholderFaceModel::setInputPan(float pan) { engine_.inputPan.store(pan, std::memory_order_relaxed); }
void PlaceholderFaceModel::setMonitor(bool on) { engine_.monitorOn.store(on, std::memory_order_relaxed); }

void PlaceholderFaceModel::openInstrument() {
    // Without an opener the press does nothing.
    if (openWindow_) openWindow_(routes::kInstrumentWindow);
}

void PlaceholderFaceModel::showAbout() { aboutShown_ = true; }
void PlaceholderFaceModel::aboutDismissed() { aboutShown_ = false; }

}  // namespace tavrel
