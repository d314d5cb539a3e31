/*
 * Steps a window's focus and visibility flags and tells the caller when to cancel held pointers;
 * hiding also leaves one frame owed.
 */
#include "platform/ui/WindowState.h"

namespace tavrel::ui {

bool WindowState::apply(WindowEvent event) {
    switch (event) {
        case WindowEvent::focusGained: focused = true; return false;
        case WindowEvent::focusLost: focused = false; return true;
        case WindowEvent::minimized:
        case WindowEvent::hidden:
            focused = false;
            hidden = true;
            cancelFrame = true;
            return true;
        case WindowEvent::restored:
        case WindowEvent::shown: hidden = false; return false;
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return false;
}

}  // namespace tavrel::ui
