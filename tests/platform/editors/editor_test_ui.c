/* One plain Xlib UI for both test plug-ins. It shows what it hears: each port event sets its
 * window's name to "<port>=<value>". A ClientMessage of type TAVREL_TEST_WRITE makes it call the
 * host's write_function with l[0] = port, l[1] = size, l[2] = protocol, l[3] = the float's bits,
 * so a test drives the host's checks through a real UI. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <X11/Xlib.h>
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

/* Each UI opens its own X connection, so it shares no event queue with the host, and cleanup must
   close it. */
typedef struct {
    Display* display;
    Window window;
    Atom writeAtom;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
} TestUI;

static LV2UI_Handle instantiate(const LV2UI_Descriptor* d, const char* plugin, const char* bundle,
                                LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                                const LV2_Feature* const* features) {
    (void)d, (void)plugin, (void)bundle;
    Window parent = 0;
    const LV2UI_Resize* resize = NULL;
    /* The list must not be null and must end with a null entry. The parent window is required,
       while resize is optional. */
    for (int i = 0; features[i]; ++i) {
        if (!strcmp(features[i]->URI, LV2_UI__parent)) parent = (Window)(uintptr_t)features[i]->data;
        if (!strcmp(features[i]->URI, LV2_UI__resize)) resize = (const LV2UI_Resize*)features[i]->data;
    }
    if (!parent) return NULL;
    TestUI* ui = (TestUI*)calloc(1, sizeof(TestUI));
    ui->display = XOpenDisplay(NULL);
    if (!ui->display) {
        free(ui);
        return NULL;
    }
    ui->write = write;
    ui->controller = controller;
    /* False creates the atom if it is missing, so it doesn't matter whether the test or the UI
       interns the name first. */
    ui->writeAtom = XInternAtom(ui->display, "TAVREL_TEST_WRITE", False);
    ui->window = XCreateSimpleWindow(ui->display, parent, 0, 0, 320, 200, 0, 0, 0x204040);
    XStoreName(ui->display, ui->window, "tavrel-test-ui");
    XMapWindow(ui->display, ui->window);
    /* The host uses its own connection, so the window has to exist on the server before its id is
       handed over. */
    XSync(ui->display, False);
    if (resize) resize->ui_resize(resize->handle, 320, 200);
    *widget = (LV2UI_Widget)(uintptr_t)ui->window;
    return ui;
}

static void cleanup(LV2UI_Handle h) {
    TestUI* ui = (TestUI*)h;
    /* The window goes while its connection is still open, and the struct last, since both calls
       read it. */
    XDestroyWindow(ui->display, ui->window);
    XSync(ui->display, False);
    XCloseDisplay(ui->display);
    free(ui);
}

static void portEvent(LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    TestUI* ui = (TestUI*)h;
    /* Format 0 is the plain float protocol; anything else is ignored and leaves the window's name
       as it was. */
    if (format != 0 || size != sizeof(float)) return;
    char name[64];
    /* Port 3 at 0.5 becomes "3=0.5". %g keeps six significant digits, so 0.123456789 reads back as
       0.123457. */
    snprintf(name, sizeof name, "%u=%g", port, *(const float*)buffer);
    XStoreName(ui->display, ui->window, name);
    XSync(ui->display, False);
}

static int idle(LV2UI_Handle h) {
    TestUI* ui = (TestUI*)h;
    /* XNextEvent blocks on an empty queue, so it is called only while XPending reports events. */
    while (XPending(ui->display)) {
        XEvent e;
        XNextEvent(ui->display, &e);
        if (e.type != ClientMessage || e.xclient.message_type != ui->writeAtom) continue;
        unsigned char buffer[16] = {0};
        /* The low 32 bits are copied unchanged, not converted: 0x3f000000 arrives as the float
           0.5. */
        const unsigned int bits = (unsigned int)e.xclient.data.l[3];
        memcpy(buffer, &bits, sizeof bits);
        const uint32_t size = (uint32_t)e.xclient.data.l[1];
        /* The claimed size may differ from a float's, but it is capped at the buffer: 8 passes the
           float and four zero bytes, 100 passes 16. */
        ui->write(ui->controller, (uint32_t)e.xclient.data.l[0], size <= sizeof buffer ? size : sizeof buffer,
                  (uint32_t)e.xclient.data.l[2], buffer);
    }
    /* Zero tells the host that the UI is still open. */
    return 0;
}

static int resize(LV2UI_Handle h, int width, int height) {
    TestUI* ui = (TestUI*)h;
    XResizeWindow(ui->display, ui->window, (unsigned)width, (unsigned)height);
    XSync(ui->display, False);
    return 0;
}

static const void* extensionData(const char* uri) {
    static const LV2UI_Idle_Interface idleInterface = {idle};
    /* The handle here is NULL, so the host must pass the UI's own handle to resize, which casts it
       to TestUI. */
    static const LV2UI_Resize resizeInterface = {NULL, resize};
    if (!strcmp(uri, LV2_UI__idleInterface)) return &idleInterface;
    if (!strcmp(uri, LV2_UI__resize)) return &resizeInterface;
    return NULL;
}

static const LV2UI_Descriptor descriptor = {"urn:tavrel:test:editor-ui", instantiate, cleanup, portEvent,
                                            extensionData};

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) { return index == 0 ? &descriptor : NULL; }
