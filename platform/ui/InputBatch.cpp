#include "platform/ui/InputBatch.h"

namespace tavrel::ui {

bool InputBatch::admit(Kind kind, int key, bool modifier) {
    if (waiting_) return false;
    const bool known = key >= 0 && key < kKeys;
    switch (kind) {
        case Kind::keyDown:
        case Kind::keyUp:
            if (known && changed_.test(static_cast<std::size_t>(key))) waiting_ = true;
            if (kind == Kind::keyDown && modifier && text_) waiting_ = true;
            break;
        case Kind::text: waiting_ = keyWentDown_; break;
        case Kind::other: break;
    }
    if (waiting_) return false;
    if (kind == Kind::keyDown || kind == Kind::keyUp) {
        if (known) changed_.set(static_cast<std::size_t>(key));
        if (kind == Kind::keyDown && !modifier) keyWentDown_ = true;
    } else if (kind == Kind::text) {
        text_ = true;
    }
    return true;
}

void InputBatch::nextFrame() { *this = InputBatch{}; }

}  // namespace tavrel::ui
