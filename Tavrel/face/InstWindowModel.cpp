#include "Tavrel/face/InstWindowModel.h"

#include "Tavrel/engine/InstrumentHost.h"
#include "platform/units/AudioUnitV3.h"

namespace tavrel {

const std::string& InstWindowModel::title() const { return host_->loadedName(); }

InstWindowModel::InstWindowModel(std::shared_ptr<InstrumentHost> host, dispatch::MainQueue& queue,
                                 RequestEditor requestEditor, std::function<void()> closeWindow)
    : host_(std::move(host)),
      queue_(queue),
      closeWindow_(std::move(closeWindow)),
      // An editor whose window went (destroyed by another client, or by the plug-in) is let go
      // and the placeholder shows; between frames, as the slot is inside the editor's idle then.
      // Only that editor: by the time the queue comes round, the window may have closed and opened
      // again with a new one.
      slot_(queue, std::move(requestEditor), [this] {
          std::weak_ptr<UnitEditor> closed = slot_.editor();
          queue_.post(liveness_.token().wrap([this, closed] {
              if (const auto& held = slot_.editor(); held && held == closed.lock()) slot_.reset(true);
          }));
      }) {}

void InstWindowModel::appear() { slot_.request(host_->unit(), host_->loadedName()); }

void InstWindowModel::update() {
    if (slot_.unit() && host_->unit() != slot_.unit()) slot_.reset(true);
}

void InstWindowModel::disappear() { slot_.reset(false); }

void InstWindowModel::close() {
    if (closeWindow_) closeWindow_();
}

}  // namespace tavrel
