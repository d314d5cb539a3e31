#include "Tavrel/face/InstWindowModel.h"

namespace tavrel {

InstWindowModel::InstWindowModel(std::shared_ptr<InstrumentHost> host, RequestEditor requestEditor)
    : host_(std::move(host)), slot_(std::move(requestEditor)) {}

void InstWindowModel::appear() { slot_.request(host_->unit(), host_->loadedName()); }

void InstWindowModel::update() {
    if (slot_.unit() && host_->unit() != slot_.unit()) slot_.reset(true);
}

void InstWindowModel::disappear() { slot_.reset(false); }

}  // namespace tavrel
