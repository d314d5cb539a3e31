#pragma once
// What a window's focus and visibility events do to it, apart from SDL so that tests step it.
//
//  event              focused  hidden  held pointers  frames
//  focus gained       yes      -       -              drawn
//  focus lost         no       -       cancelled      drawn; the controls see the cancel
//  minimised, hidden  no       yes     cancelled      one more frame, not shown, delivers the cancel
//  restored, shown    -        no      -              drawn; views that stayed open do not appear again
namespace tavrel::ui {

enum class WindowEvent { focusGained, focusLost, minimized, hidden, restored, shown };

struct WindowState {
    bool focused = true;       // opened in front
    bool hidden = false;       // minimised or hidden
    bool cancelFrame = false;  // hidden with a cancel still to deliver

    // Applies `event`; returns whether every held pointer is to be cancelled now.
    bool apply(WindowEvent event);
    // Whether the window draws frames (a hidden one draws only to deliver its cancel).
    bool draws() const { return !hidden || cancelFrame; }
    // After a frame was drawn.
    void drew() { cancelFrame = false; }
};

}  // namespace tavrel::ui
