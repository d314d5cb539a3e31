#include "Tavrel/face/InstWindowModel.h"

#include "platform/dispatch/MainQueue.h"

namespace tavrel {

InstWindowModel::InstWindowModel(std::shared_ptr<InstrumentHost> host, RequestEditor requestEditor,
                                 std::function<void()> closeWindow)
    : host_(std::move(host)),
      closeWindow_(std::move(closeWindow)),
      // An editor whose window went (destroyed by another client, or by the plug-in) is let go
      // and the placeholder shows; between frames, as the slot is inside the editor's idle then.
      slot_(std::move(requestEditor),
            [this] { dispatch::mainQueue().post(liveness_.token().wrap([this] { slot_.reset(true); })); }) {}

void InstWindowModel::appear() { slot_.request(host_->unit(), host_->loadedName()); }

void InstWindowModel::update() {
    if (slot_.unit() && host_->unit() != slot_.unit()) slot_.reset(true);
}

void InstWindowModel::disappear() { slot_.reset(false); }

void InstWindowModel::close() {
    if (closeWindow_) closeWindow_();
}

}  // namespace tavrel
