#pragma once
// Questions a window test asks the X server about windows it did not make: a window's children,
// geometry and name, and whether it shows a colour at a point. Each call syncs first, so it sees
// what the other client has drawn or mapped so far.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace tavrel::testing {

inline std::vector<Window> childWindows(Display* x, Window w) {
    Window root, parent, *list = nullptr;
    unsigned n = 0;
    XSync(x, False);
    if (!XQueryTree(x, w, &root, &parent, &list, &n)) return {};
    std::vector<Window> out(list, list + n);
    if (list) XFree(list);
    return out;
}

inline XWindowAttributes windowGeometry(Display* x, Window w) {
    XWindowAttributes a{};
    XSync(x, False);
    XGetWindowAttributes(x, w, &a);
    return a;
}

inline std::string windowName(Display* x, Window w) {
    char* text = nullptr;
    XSync(x, False);
    if (!XFetchName(x, w, &text) || !text) return "";
    std::string out = text;
    XFree(text);
    return out;
}

// True when the pixel at (px, py) of `w` is the colour r, g, b (0…1) within one level.
inline bool showsColor(Display* x, Window w, int px, int py, float r, float g, float b) {
    XSync(x, False);
    XImage* image = XGetImage(x, w, px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    const int got[3] = {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                        static_cast<int>(p & 0xFF)};
    const float want[3] = {r, g, b};
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - static_cast<int>(std::lround(want[i] * 255))) > 1) return false;
    return true;
}

}  // namespace tavrel::testing
