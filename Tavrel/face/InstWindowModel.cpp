#include "Tavrel/face/InstWindowModel.h"

namespace tavrel {

InstWindowModel::InstWindowModel(std::shared_ptr<InstrumentHost> host, RequestEditor requestEditor)
    : host_(std::move(host)), requestEditor_(std::move(requestEditor)) {}

InstWindowModel::~InstWindowModel() { liveness_.end(); }

void InstWindowModel::appear() {
    if (pending_ || requested_) return;
    unit_ = host_->unit();
    if (!unit_ || !requestEditor_) {
        unit_.reset();
        requested_ = true;
        return;
    }
    pending_ = true;
    const uint64_t ask = ++ask_;
    requestEditor_(unit_, [token = liveness_.token(), this, ask](std::shared_ptr<UnitEditor> editor) {
        const auto alive = token.lock();
        if (!alive || ask != ask_) return;
        pending_ = false;
        editor_ = std::move(editor);
        if (!editor_) unit_.reset();  // nothing of it is shown
        requested_ = true;
    });
}

void InstWindowModel::update() {
    if (!unit_ || host_->unit() == unit_) return;
    ++ask_;
    pending_ = false;
    editor_.reset();
    unit_.reset();
    requested_ = true;
}

void InstWindowModel::disappear() {
    ++ask_;
    pending_ = false;
    requested_ = false;
    editor_.reset();
    unit_.reset();
}

InstWindowModel::Shown InstWindowModel::shown() const {
    if (editor_) return Shown::editor;
    return requested_ ? Shown::placeholder : Shown::waiting;
}

}  // namespace tavrel
