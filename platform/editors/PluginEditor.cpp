#include "platform/editors/PluginEditor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include <dlfcn.h>

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <suil/suil.h>

#include "platform/log/Log.h"
#include "platform/units/Lv2Unit.h"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// [SECTION] Choosing the UI
// [SECTION] Opening
// [SECTION] Frames
// [SECTION] What the UI writes

namespace tavrel::editors {

namespace {
constexpr const char* kTag = "Editor";
constexpr float kUpdateRate = 30.0f;  // the face's frame rate, at which idle() runs

// The features a UI may require of us; one requiring anything else is not shown.
bool weProvide(const char* feature) {
    static const char* const provided[] = {
        LV2_URID__map,         LV2_URID__unmap, LV2_UI__parent,       LV2_UI__resize,    LV2_OPTIONS__options,
        LV2_UI__idleInterface, LV2_UI__portMap, LV2_UI__noUserResize, LV2_UI__fixedSize, LV2_UI_PREFIX "makeResident",
    };
    for (const char* p : provided)
        if (std::strcmp(p, feature) == 0) return true;
    return false;
}

std::atomic<int> gSurvivedXErrors{0};

// Xlib's handler is one for the process and its default ends it. A plug-in UI's errors (about
// a window it made on its own connection and we asked about too early, or one destroyed under
// it) are no reason to stop a performance. The first ones are logged; a UI drawing into a
// window that is gone would flood the console.
int surviveXError(Display* display, XErrorEvent* e) {
    const int n = ++gSurvivedXErrors;
    if (n <= 20 || n % 1000 == 0) {
        char text[256] = "";
        XGetErrorText(display, e->error_code, text, sizeof text);
        log::linef(kTag, "X error survived (%d so far): %s in request %d on 0x%lx", n, text, int(e->request_code),
                   e->resourceid);
    }
    return 0;
}

// Xlib's default for a lost connection prints and ends the process itself. Ours only logs: the
// connection's own exit handler decides, and an editor's closes the editor instead (any other
// connection keeps Xlib's, which ends the process).
int logLostXConnection(Display* display) {
    log::linef(kTag, "X connection to %s lost", DisplayString(display));
    return 0;
}

struct Choice {
    EditorStatus status = EditorStatus::noUI;
    std::string reason;
    std::string pluginURI, uiURI, bundlePath, binaryPath;
};

std::string filePath(const LilvNode* uri) {
    char* path = uri ? lilv_file_uri_parse(lilv_node_as_uri(uri), nullptr) : nullptr;
    std::string out = path ? path : "";
    lilv_free(path);
    return out;
}
}  // namespace

void surviveXErrors() {
    XSetErrorHandler(surviveXError);
    XSetIOErrorHandler(logLostXConnection);
}
int survivedXErrors() { return gSurvivedXErrors.load(); }

struct PluginEditor::Impl {
    Display* display = nullptr;
    bool windowGone = false;      // window_ was destroyed by someone else
    bool uiWindowGone = false;    // so was the UI's window (with ours, or on its own)
    bool connectionLost = false;  // the display connection was killed
    Window parent = 0;            // embedded: the caller's window; top-level: the root
    bool embedded = false;
    int minWidth = 0, minHeight = 0;
    int top = 0;
    Atom wmDelete = 0;
    SuilHost* host = nullptr;
    SuilInstance* instance = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    const LV2UI_Resize* uiResize = nullptr;  // the UI's own, for sizes we set

    // Feature data: fixed while the instance lives.
    LV2UI_Resize hostResize{};
    float sampleRate = 48000, updateRate = kUpdateRate;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featureList;
};

// [SECTION] Choosing the UI

namespace {

Choice chooseUI(units::Lv2Unit& unit) {
    Choice c;
    units::Lv2World& world = unit.world();
    std::lock_guard lock(world.lilvMutex());
    const LilvPlugin* plugin = world.plugin(unit.uri());
    if (!plugin) {
        c.reason = "the plug-in " + unit.uri() + " is no longer installed";
        return c;
    }
    c.pluginURI = unit.uri();
    LilvWorld* w = world.lilv();
    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    if (!uis || lilv_uis_size(uis) == 0) {
        lilv_uis_free(uis);
        c.reason = unit.uri() + " describes no UI";
        return c;
    }
    LilvNode* x11 = lilv_new_uri(w, LV2_UI__X11UI);
    LilvNode* required = lilv_new_uri(w, LV2_CORE__requiredFeature);
    c.status = EditorStatus::unsupportedUI;
    c.reason = unit.uri() + " has no X11 UI";
    LILV_FOREACH(uis, i, uis) {
        const LilvUI* ui = lilv_uis_get(uis, i);
        const LilvNode* type = nullptr;
        if (!lilv_ui_is_supported(ui, suil_ui_supported, x11, &type) || !type || !lilv_node_equals(type, x11)) continue;
        const LilvNode* uiURI = lilv_ui_get_uri(ui);
        lilv_world_load_resource(w, uiURI);  // its description may name required features
        std::string missing;
        LilvNodes* needs = lilv_world_find_nodes(w, uiURI, required, nullptr);
        LILV_FOREACH(nodes, n, needs) {
            const LilvNode* need = lilv_nodes_get(needs, n);
            if (lilv_node_is_uri(need) && !weProvide(lilv_node_as_uri(need))) missing = lilv_node_as_uri(need);
        }
        lilv_nodes_free(needs);
        if (!missing.empty()) {
            c.reason = std::string(lilv_node_as_uri(uiURI)) + " needs <" + missing + ">, which Tavrel does not provide";
            continue;
        }
        c.status = EditorStatus::opened;
        c.reason.clear();
        c.uiURI = lilv_node_as_uri(uiURI);
        c.bundlePath = filePath(lilv_ui_get_bundle_uri(ui));
        c.binaryPath = filePath(lilv_ui_get_binary_uri(ui));
        break;
    }
    lilv_node_free(required);
    lilv_node_free(x11);
    lilv_uis_free(uis);
    return c;
}

void portWriteThunk(SuilController controller, uint32_t index, uint32_t size, uint32_t protocol, const void* buffer) {
    static_cast<PluginEditor*>(controller)->portWrite(index, size, protocol, buffer);
}

uint32_t portIndexThunk(SuilController controller, const char* symbol) {
    const auto index = static_cast<PluginEditor*>(controller)->unit()->portIndex(symbol);
    return index ? *index : LV2UI_INVALID_PORT_INDEX;
}

}  // namespace

// [SECTION] Opening

PluginEditor::PluginEditor(std::shared_ptr<units::Lv2Unit> unit)
    : unit_(std::move(unit)), impl_(std::make_unique<Impl>()) {
    sent_.assign(unit_->portCount(), std::numeric_limits<float>::quiet_NaN());
}

PluginEditor::Opened PluginEditor::open(std::shared_ptr<units::AudioUnitV3> unit, const EditorPlacement& placement) {
    auto lv2 = std::dynamic_pointer_cast<units::Lv2Unit>(unit);
    if (!lv2) return {nullptr, EditorStatus::notLv2, "the unit is not an LV2 plug-in"};
    Choice choice = chooseUI(*lv2);
    if (choice.status != EditorStatus::opened) return {nullptr, choice.status, choice.reason};

    std::unique_ptr<PluginEditor> editor(new PluginEditor(lv2));
    Impl& m = *editor->impl_;
    surviveXErrors();
    m.display = XOpenDisplay(nullptr);
    if (!m.display) return {nullptr, EditorStatus::noDisplay, "no X display"};
    // Another client may kill our connection (xkill on the editor's window): the editor closes,
    // where Xlib would end the process.
    XSetIOErrorExitHandler(
        m.display, [](Display*, void* impl) { static_cast<Impl*>(impl)->connectionLost = true; }, &m);
    int width = 480, height = 320;
    if (!editor->makeWindow(placement, &width, &height))
        return {nullptr, EditorStatus::failed, "the window to embed into is gone"};
    editor->prepareFeatures();

    // A UI's library stays loaded once it was: suil unloads it with the instance, and toolkits it
    // brought in (pango and cairo in x42's) leave their types registered in GLib, which is not
    // unloaded; the next editor of that UI then crashed in GLib. Our own handle is never closed.
    dlopen(choice.binaryPath.c_str(), RTLD_NOW | RTLD_NODELETE);
    m.host = suil_host_new(portWriteThunk, portIndexThunk, nullptr, nullptr);
    m.instance =
        suil_instance_new(m.host, editor.get(), LV2_UI__X11UI, choice.pluginURI.c_str(), choice.uiURI.c_str(),
                          LV2_UI__X11UI, choice.bundlePath.c_str(), choice.binaryPath.c_str(), m.featureList.data());
    surviveXErrors();  // a UI's toolkit may have put its own handler in place
    if (!m.instance) return {nullptr, EditorStatus::failed, choice.uiURI + " could not be instantiated"};

    editor->showUI(width, height);
    return {std::move(editor), EditorStatus::opened, {}};
}

bool PluginEditor::makeWindow(const EditorPlacement& placement, int* width, int* height) {
    Impl& m = *impl_;
    Display* d = m.display;
    m.embedded = placement.parent.has_value();
    m.parent = m.embedded ? Window(*placement.parent) : DefaultRootWindow(d);
    m.minWidth = std::max(1, placement.minWidth);
    m.minHeight = std::max(1, placement.minHeight);
    m.top = m.embedded ? std::max(0, placement.top) : 0;
    if (m.embedded) {
        XWindowAttributes parent{};
        if (!XGetWindowAttributes(d, m.parent, &parent)) return false;
        *width = std::max(parent.width, m.minWidth);
        *height = std::max(parent.height - m.top, m.minHeight);
        // Its size changes reach us as ConfigureNotify; another client may watch it too.
        XSelectInput(d, m.parent, StructureNotifyMask);
    }
    const int screen = DefaultScreen(d);
    window_ = XCreateSimpleWindow(d, m.parent, 0, m.top, unsigned(*width), unsigned(*height), 0, BlackPixel(d, screen),
                                  BlackPixel(d, screen));
    // Its own destruction and its children's (the UI's window) reach us as DestroyNotify.
    XSelectInput(d, window_, StructureNotifyMask | SubstructureNotifyMask);
    if (!m.embedded) {
        XStoreName(d, window_, placement.title.c_str());
        const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(placement.title.data()), int(placement.title.size()));
        m.wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(d, window_, &m.wmDelete, 1);
    }
    XSync(d, False);  // the UI's own connection parents its window to ours
    return true;
}

void PluginEditor::prepareFeatures() {
    Impl& m = *impl_;
    units::UridMap& urids = unit_->world().urids();
    m.sampleRate = float(unit_->outputBusFormat(0).sampleRate);
    const LV2_URID atomFloat = urids.map(LV2_ATOM__Float);
    m.options = {
        {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_PARAMETERS__sampleRate), sizeof(float), atomFloat, &m.sampleRate},
        {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_UI__updateRate), sizeof(float), atomFloat, &m.updateRate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    m.hostResize.handle = this;
    m.hostResize.ui_resize = [](LV2UI_Feature_Handle handle, int w, int h) {
        auto* self = static_cast<PluginEditor*>(handle);
        Impl& i = *self->impl_;
        // Embedded, the window follows its parent; on its own, it takes the UI's size.
        if (!i.embedded && w > 0 && h > 0) XResizeWindow(i.display, self->window_, unsigned(w), unsigned(h));
        return 0;
    };
    m.features = {
        {LV2_URID__map, urids.mapFeature()},
        {LV2_URID__unmap, urids.unmapFeature()},
        {LV2_UI__parent, reinterpret_cast<void*>(window_)},
        {LV2_UI__resize, &m.hostResize},
        {LV2_OPTIONS__options, m.options.data()},
        {LV2_UI__idleInterface, nullptr},
    };
    for (auto& f : m.features) m.featureList.push_back(&f);
    m.featureList.push_back(nullptr);
}

void PluginEditor::showUI(int width, int height) {
    Impl& m = *impl_;
    Display* d = m.display;
    uiWindow_ = reinterpret_cast<unsigned long>(suil_instance_get_widget(m.instance));
    m.idle = static_cast<const LV2UI_Idle_Interface*>(suil_instance_extension_data(m.instance, LV2_UI__idleInterface));
    m.uiResize = static_cast<const LV2UI_Resize*>(suil_instance_extension_data(m.instance, LV2_UI__resize));
    // The UI made its window on its own connection and may not have sent that yet; one idle
    // lets it flush before we ask the server about the window (an error, survived, otherwise).
    if (m.idle) m.idle->idle(suil_instance_get_handle(m.instance));

    if (m.embedded) {
        fitToParent(width, height + m.top);
    } else if (uiWindow_) {
        // A UI that did not ask for a size gets the window at the size it made itself.
        XWindowAttributes ui{};
        if (XGetWindowAttributes(d, uiWindow_, &ui) && ui.width > 1 && ui.height > 1)
            XResizeWindow(d, window_, unsigned(ui.width), unsigned(ui.height));
    }
    sendChangedPorts();  // every value, before the window shows
    XMapRaised(d, window_);
    XSync(d, False);
}

PluginEditor::~PluginEditor() {
    Impl& m = *impl_;
    const bool live = m.display && !m.connectionLost;
    // What we asked of the UI's window (a resize) is done before the UI destroys that window.
    if (live) XSync(m.display, False);
    if (m.instance) suil_instance_free(m.instance);  // the UI destroys its window
    if (m.host) suil_host_free(m.host);
    if (m.display) {
        if (live && window_ && !m.windowGone) XDestroyWindow(m.display, window_);
        if (live) XSync(m.display, False);
        XCloseDisplay(m.display);
    }
}

// [SECTION] Frames

void PluginEditor::idle() {
    Impl& m = *impl_;
    if (!m.instance || m.connectionLost) {
        closed_ = true;
        return;
    }
    while (!m.connectionLost && XPending(m.display)) {
        XEvent e;
        XNextEvent(m.display, &e);
        if (e.type == DestroyNotify && (e.xdestroywindow.window == window_ || e.xdestroywindow.window == uiWindow_)) {
            // Gone under us: destroyed by another client, with the window we were embedded in, or
            // by the UI itself.
            m.windowGone |= e.xdestroywindow.window == window_;
            m.uiWindowGone = true;
            closed_ = true;
        } else if (e.type == ClientMessage && e.xclient.window == window_ && Atom(e.xclient.data.l[0]) == m.wmDelete &&
                   m.wmDelete) {
            closed_ = true;
        } else if (e.type == ConfigureNotify && m.embedded && e.xconfigure.window == m.parent) {
            fitToParent(e.xconfigure.width, e.xconfigure.height);
        } else if (e.type == ConfigureNotify && !m.embedded && e.xconfigure.window == window_ && m.uiResize) {
            // The user resized the window: the UI follows when it can.
            XResizeWindow(m.display, uiWindow_, unsigned(e.xconfigure.width), unsigned(e.xconfigure.height));
            m.uiResize->ui_resize(suil_instance_get_handle(m.instance), e.xconfigure.width, e.xconfigure.height);
        }
    }
    if (m.connectionLost) {
        closed_ = true;
        return;
    }
    if (m.uiWindowGone) return;  // nothing left for the UI to draw into
    sendChangedPorts();
    if (m.idle && m.idle->idle(suil_instance_get_handle(m.instance)) != 0) closed_ = true;
    XFlush(m.display);
}

void PluginEditor::sendChangedPorts() {
    Impl& m = *impl_;
    for (uint32_t i = 0; i < sent_.size(); ++i) {
        float value;
        if (!unit_->controlValue(i, &value)) continue;
        if (value == sent_[i] || (std::isnan(value) && std::isnan(sent_[i]))) continue;
        sent_[i] = value;
        suil_instance_port_event(m.instance, i, sizeof(float), 0, &value);
    }
}

void PluginEditor::fitToParent(int width, int height) {
    Impl& m = *impl_;
    const int w = std::max(width, m.minWidth), h = std::max(height - m.top, m.minHeight);
    XMoveResizeWindow(m.display, window_, 0, m.top, unsigned(w), unsigned(h));
    if (m.uiResize && uiWindow_) {
        XResizeWindow(m.display, uiWindow_, unsigned(w), unsigned(h));
        m.uiResize->ui_resize(suil_instance_get_handle(m.instance), w, h);
    }
}

// [SECTION] What the UI writes

void PluginEditor::portWrite(uint32_t index, uint32_t size, uint32_t protocol, const void* buffer) {
    if (protocol != 0) {
        // Events and atoms are for plug-ins that take messages; this host passes none on.
        if (!protocolLogged_) {
            const char* name = unit_->world().urids().unmap(protocol);
            const std::string text = name ? std::string(name) : std::to_string(protocol);
            log::linef(kTag, "%s writes in protocol %s, which Tavrel does not pass on", unit_->uri().c_str(),
                       text.c_str());
        }
        protocolLogged_ = true;
        return;
    }
    if (index >= unit_->portCount() || unit_->portKind(index) != units::Lv2Unit::PortKind::controlIn) return;
    if (size != sizeof(float) || !buffer) return;
    float value;
    std::memcpy(&value, buffer, sizeof value);
    if (!std::isfinite(value)) return;
    unit_->setParameterValue(index, value);  // clamped to the port's range
    sent_[index] = value;                    // the UI shows what it wrote; a clamped value goes back next frame
}

}  // namespace tavrel::editors
