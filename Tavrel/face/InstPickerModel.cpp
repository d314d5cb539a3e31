#include "Tavrel/face/InstPickerModel.h"

#include "Tavrel/engine/InstrumentHost.h"

namespace tavrel {

InstPickerModel::InstPickerModel(Services services, std::function<void()> onDone, std::function<void()> dismiss)
    : services_(std::move(services)), onDone_(std::move(onDone)), dismiss_(std::move(dismiss)) {}

InstPickerModel::~InstPickerModel() {
    liveness_.end();
    // Destroyed without a disappear (its parent closed, the app quit): the load goes too.
    if (loadingID_) abandonLoad();
}

void InstPickerModel::appear() {
    if (appeared_) return;
    appeared_ = true;
    list();
}

void InstPickerModel::update() {
    if (waitingForCatalogue_) list();
}

void InstPickerModel::disappear() {
    if (!appeared_) return;
    appeared_ = false;
    abandonLoad();
}

void InstPickerModel::list() {
    waitingForCatalogue_ = !services_.host->catalogueReady();
    if (waitingForCatalogue_) return;
    insts_ = services_.host->availableInstruments();
    listed_ = true;
}

void InstPickerModel::choose(size_t row) {
    if (loadingID_ || row >= insts_.size()) return;
    const InstrumentHost::ComponentInfo info = insts_[row];
    loadingID_ = info.id;
    errorMsg_.reset();
    InstrumentHost& host = *services_.host;
    host.sampleRate = services_.engineSampleRate ? services_.engineSampleRate() : host.sampleRate;
    const uint64_t ticket = ++loadTicket_;
    // The host unloads, takes a new generation and finishes a v2 load before returning; a v3 one
    // comes back through the main queue, unless the generation moved on meanwhile.
    host.load(info, services_.mainQueue, [token = liveness_.token(), this, ticket](std::optional<std::string> message) {
        const auto alive = token.lock();
        if (!alive || ticket != loadTicket_) return;
        finishLoad(std::move(message));
    });
}

void InstPickerModel::finishLoad(std::optional<std::string> message) {
    loadingID_.reset();
    if (message) {
        errorMsg_ = std::move(message);
        return;
    }
    if (onDone_) onDone_();
    if (dismiss_) dismiss_();
}

void InstPickerModel::cancel() {
    abandonLoad();
    if (dismiss_) dismiss_();
}

void InstPickerModel::abandonLoad() {
    services_.host->loadGeneration.fetch_add(1, std::memory_order_relaxed);
    ++loadTicket_;
    loadingID_.reset();
}

}  // namespace tavrel
