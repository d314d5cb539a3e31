// The looper's own view as an LV2 X11 UI: six transport buttons over a progress bar.
//   [x] ui:X11UI, 480 x 140, embedded under ui:parent or a top-level window of its own
//   [x] its own Display connection per instance, so instances and hosts never share one
//   [x] ui:idleInterface: each idle call pumps X events, mirrors the ports and redraws on change
//   [x] ui:resize told the preferred size; follows the size the host gives the window
//   [x] ports only, as the view may live in another process: outputs 9-13 in, command words out
//   [x] closing a top-level window ends the UI (idle returns non-zero)
//   [ ] ui:showInterface (hosts that embed need none)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include "TavrelLV2/LooperPorts.h"
#include "TavrelLV2/LooperTransportDraw.h"
#include "TavrelLV2/LooperTransportModel.h"
#include "platform/log/Log.h"

namespace tavrel {
namespace {

// UI thread only: every function of an instance runs on the thread the host calls the UI on.
class TavrelAUv3View {
public:
    TavrelAUv3View(LV2UI_Write_Function write, LV2UI_Controller controller) : write_(write), controller_(controller) {}
    ~TavrelAUv3View() {
        if (surface_) cairo_surface_destroy(surface_);
        if (display_) {
            if (window_) XDestroyWindow(display_, window_);
            XSync(display_, False);  // gone from the screen before cleanup returns
            XCloseDisplay(display_);
        }
    }
    TavrelAUv3View(const TavrelAUv3View&) = delete;
    TavrelAUv3View& operator=(const TavrelAUv3View&) = delete;

    // False, with a console line saying why, when no window could be made.
    bool open(const LV2_Feature* const* features) {
        Window parent = 0;
        const LV2UI_Resize* resize = nullptr;
        for (const LV2_Feature* const* f = features; f && *f; ++f) {
            if (std::strcmp((*f)->URI, LV2_UI__parent) == 0) parent = reinterpret_cast<Window>((*f)->data);
            if (std::strcmp((*f)->URI, LV2_UI__resize) == 0) resize = static_cast<const LV2UI_Resize*>((*f)->data);
        }
        display_ = XOpenDisplay(nullptr);
        if (!display_) {
            log::line("Looper", "cannot open the X display; the view is not shown");
            return false;
        }
        const int screen = DefaultScreen(display_);
        topLevel_ = parent == 0;
        window_ = XCreateSimpleWindow(display_, topLevel_ ? RootWindow(display_, screen) : parent, 0, 0, width_,
                                      height_, 0, 0, 0);
        if (!window_) {
            log::line("Looper", "cannot create the view's window");
            return false;
        }
        XSelectInput(display_, window_, ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
        if (topLevel_) {
            XStoreName(display_, window_, "Tavrel Looper");
            deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
            XSetWMProtocols(display_, window_, &deleteWindow_, 1);
        }
        XWindowAttributes attributes;
        XGetWindowAttributes(display_, window_, &attributes);
        surface_ = cairo_xlib_surface_create(display_, window_, attributes.visual, width_, height_);
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
            log::line("Looper", "cannot draw into the view's window");
            return false;
        }
        XMapWindow(display_, window_);
        XSync(display_, False);
        if (resize) resize->ui_resize(resize->handle, width_, height_);
        return true;
    }

    Window window() const { return window_; }

    void portEvent(uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
        if (protocol != 0 || size != sizeof(float) || !buffer) return;  // only plain control values
        float value;
        std::memcpy(&value, buffer, sizeof value);
        model_.portEvent(port, value);
    }

    // The host's idle call, about 30 times a second: events, then the mirror, then the picture.
    int idle() {
        pumpEvents();
        syncAndRedraw();
        return closed_ ? 1 : 0;
    }

private:
    void pumpEvents() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            switch (event.type) {
                case Expose: dirty_ = true; break;
                case ConfigureNotify: resized(event.xconfigure.width, event.xconfigure.height); break;
                case ButtonPress:
                    if (event.xbutton.button == Button1) pressed_ = hit(event.xbutton.x, event.xbutton.y);
                    break;
                case ButtonRelease:
                    if (event.xbutton.button == Button1) released(hit(event.xbutton.x, event.xbutton.y));
                    break;
                case ClientMessage:
                    if (topLevel_ && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow_) closed_ = true;
                    break;
                default: break;
            }
        }
    }

    std::optional<TransportButton> hit(int x, int y) const {
        return buttonAt(transportLayout(static_cast<float>(width_), static_cast<float>(height_)), static_cast<float>(x),
                        static_cast<float>(y));
    }

    // A button acts when the pointer is let go over the button it went down on.
    void released(std::optional<TransportButton> button) {
        const std::optional<TransportButton> down = pressed_;
        pressed_.reset();
        if (!button || button != down) return;
        const PortWrite w = model_.press(*button);
        write_(controller_, w.port, sizeof(float), 0, &w.value);
    }

    void resized(int width, int height) {
        if (width == width_ && height == height_) return;
        width_ = width;
        height_ = height;
        cairo_xlib_surface_set_size(surface_, width_, height_);
        dirty_ = true;
    }

    void syncAndRedraw() {
        model_.sync();
        const Drawn now = drawnState();
        if (!dirty_ && now == drawn_) return;
        dirty_ = false;
        drawn_ = now;
        cairo_t* cr = cairo_create(surface_);
        cairo_push_group(cr);  // whole frames only: no half-drawn face flickers through
        drawTransport(cr, model_, static_cast<float>(width_), static_cast<float>(height_));
        cairo_pop_group_to_source(cr);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface_);
        XSync(display_, False);  // on the screen when idle returns, for hosts that take pictures
    }

    // What the picture depends on, to redraw only when it changed.
    struct Drawn {
        bool lit[kTransportButtonCount] = {};
        double progress = -1.0;
        friend bool operator==(const Drawn&, const Drawn&) = default;
    };
    Drawn drawnState() const {
        Drawn d;
        for (int i = 0; i < kTransportButtonCount; ++i) d.lit[i] = model_.face(static_cast<TransportButton>(i)).lit;
        d.progress = model_.progress();
        return d;
    }

    LV2UI_Write_Function write_;
    LV2UI_Controller controller_;
    Display* display_ = nullptr;
    Window window_ = 0;
    cairo_surface_t* surface_ = nullptr;
    Atom deleteWindow_ = 0;
    bool topLevel_ = false;
    bool closed_ = false;
    bool dirty_ = true;
    int width_ = kLooperViewWidth;
    int height_ = kLooperViewHeight;
    std::optional<TransportButton> pressed_;
    LooperTransportModel model_;
    Drawn drawn_;
};

// [SECTION] LV2 UI entry points. No exception leaves them.

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginURI, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
    try {
        if (!pluginURI || std::strcmp(pluginURI, kLooperURI) != 0 || !write || !widget) return nullptr;
        auto* view = new TavrelAUv3View(write, controller);
        if (!view->open(features)) {
            delete view;
            return nullptr;
        }
        *widget = reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(view->window()));
        return view;
    } catch (const std::exception&) {
        return nullptr;
    }
}

void cleanup(LV2UI_Handle handle) { delete static_cast<TavrelAUv3View*>(handle); }

void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
    static_cast<TavrelAUv3View*>(handle)->portEvent(port, size, protocol, buffer);
}

int idle(LV2UI_Handle handle) {
    try {
        return static_cast<TavrelAUv3View*>(handle)->idle();
    } catch (const std::exception&) {
        return 1;
    }
}

const LV2UI_Idle_Interface idleInterface = {idle};

const void* extensionData(const char* uri) {
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &idleInterface;
    return nullptr;
}

const LV2UI_Descriptor descriptor = {kLooperUIURI, instantiate, cleanup, portEvent, extensionData};

}  // namespace
}  // namespace tavrel

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &tavrel::descriptor : nullptr;
}
