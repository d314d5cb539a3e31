// What the effect's own view and the instrument window show for each kind of unit, with the app's
// real editor requests: the placeholder at once where there is nothing to ask, the placeholder
// once asked where the plug-in has no X11 UI, the editor for the test bundle's Xlib UI (needs
// DISPLAY; LV2_PATH holds the test bundle and the system's plug-ins).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Tavrel/engine/InputFXHarness.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/face/FXFullUIModel.h"
#include "Tavrel/face/InstWindowModel.h"
#include "Tavrel/face/PluginEditors.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"
#include "platform/units/Lv2Unit.h"

#include <X11/Xlib.h>

namespace tavrel {
namespace {

using units::fourCC;
using Shown = EditorSlot::Shown;

units::Lv2World& world() {
    static units::Lv2World w;
    return w;
}

// Straight from the world: eg-sampler is neither an effect nor an instrument to the catalogue, but
// its Gtk-only UI is the case wanted.
std::shared_ptr<units::AudioUnitV3> lv2(const std::string& uri) {
    auto made = units::Lv2Unit::instantiate(world(), {.uri = uri, .record = {}, .missingFeature = ""});
    EXPECT_TRUE(made.unit) << uri << ": " << (made.error ? made.error->description : "");
    return made.unit;
}

enum class Kind { empty, v2, fakeV3, lv2 };
struct Case {
    const char* what;
    Kind kind;
    const char* effect;      // the plug-in in the effect slot
    const char* instrument;  // the plug-in in the instrument host
    Shown atOnce;            // right after the view appears
    Shown asked;             // once the main queue ran the request
};
const Case kCases[] = {
    {"empty", Kind::empty, "", "", Shown::placeholder, Shown::placeholder},
    {"v2 unit", Kind::v2, "", "", Shown::placeholder, Shown::placeholder},
    {"v3 unit that is no plug-in", Kind::fakeV3, "", "", Shown::waiting, Shown::placeholder},
    {"Gtk-only UI (eg-sampler)", Kind::lv2, "http://lv2plug.in/plugins/eg-sampler",
     "http://lv2plug.in/plugins/eg-sampler", Shown::waiting, Shown::placeholder},
    {"no UI (mda)", Kind::lv2, "http://drobilla.net/plugins/mda/Delay", "http://drobilla.net/plugins/mda/Piano",
     Shown::waiting, Shown::placeholder},
    {"the test's X11 UI", Kind::lv2, "urn:tavrel:test:editor-gain", "urn:tavrel:test:editor-synth", Shown::waiting,
     Shown::editor},
};

struct Views : ::testing::Test {
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    }
    void TearDown() override { dispatch::mainQueue().discardAll(); }
};

TEST_F(Views, TheEffectsOwnViewForEachKindOfSlot) {
    testing::ChainFixture f;
    const auto v2 = f.add("delay", fourCC("dl01"), false);
    const auto v3 = f.add("gain", fourCC("gn01"), true);
    log::Capture console;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        f.chain->unload(0);
        f.chain->slotNames[0].clear();
        if (c.kind == Kind::v2) {
            ASSERT_EQ(f.load(v2, 0), std::nullopt);
        }
        if (c.kind == Kind::fakeV3) {
            ASSERT_EQ(f.load(v3, 0), std::nullopt);
        }
        if (c.kind == Kind::lv2) {
            bool done = false;
            f.chain->installAUv3(
                0, f.chain->loadGenerations[0], [&](std::optional<std::string>) { done = true; }, 48000,
                {.id = c.effect, .name = c.what, .manufacturerName = "", .componentDescription = {}}, lv2(c.effect),
                std::nullopt);
            ASSERT_TRUE(done);
            ASSERT_TRUE(f.chain->unit(0));
        }
        bool closed = false;
        FXFullUIModel view(*f.chain, 0, dispatch::mainQueue(), pluginEditorRequest(), [&] { closed = true; });
        view.appear();
        EXPECT_EQ(view.shown(), c.atOnce);
        dispatch::mainQueue().pump();
        EXPECT_EQ(view.shown(), c.asked);
        EXPECT_EQ(view.title(), f.chain->slotNames[0]);
        EXPECT_FALSE(closed);
        view.disappear();
        EXPECT_EQ(view.shown(), Shown::waiting);
    }
    // Only a plug-in whose UI could not be shown is worth a console line.
    EXPECT_EQ(console.lines().size(), 2u) << console.text();
}

TEST_F(Views, TheInstrumentWindowForEachKindOfInstrument) {
    units::ComponentManager components;
    components.addComponent(units::fakeInstrumentComponent("piano", fourCC("pian"), units::FakeInstrumentKind::v2));
    components.addComponent(units::fakeInstrumentComponent("Bass", fourCC("bass"), units::FakeInstrumentKind::v3));
    auto host = std::make_shared<InstrumentHost>(4096, components);
    const auto post = [](std::function<void()> block) { dispatch::mainQueue().post(std::move(block)); };
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const Window parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 540, 400, 0, 0, 0);
    XMapWindow(x, parent);
    XSync(x, False);

    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        host->unload();
        const auto available = host->availableInstruments();
        auto named = [&](const char* name) {
            for (const auto& info : available)
                if (info.name == name) return info;
            return InstrumentHost::ComponentInfo{};
        };
        if (c.kind == Kind::v2) {
            ASSERT_EQ(host->loadV2(named("piano")), std::nullopt);
        }
        if (c.kind == Kind::fakeV3 || c.kind == Kind::lv2) {
            bool done = false;
            if (c.kind == Kind::fakeV3) {
                host->load(named("Bass"), post, [&](std::optional<std::string>) { done = true; });
            } else {
                InstrumentHost::completeAUv3Load(
                    host, host->loadGeneration.load(), [&](std::optional<std::string>) { done = true; }, 48000,
                    {.id = c.instrument, .name = c.what, .manufacturerName = "", .componentDescription = {}}, post,
                    lv2(c.instrument), std::nullopt);
            }
            while (!done) dispatch::mainQueue().waitForWork(1.0), dispatch::mainQueue().pump();
            ASSERT_TRUE(host->unit());
        }
        InstWindowModel window(host, dispatch::mainQueue(),
                               pluginEditorRequest({.parent = [parent] { return std::optional(parent); },
                                                    .minWidth = InstWindowModel::kMinWidth,
                                                    .minHeight = InstWindowModel::kMinHeight}));
        window.appear();
        EXPECT_EQ(window.shown(), c.atOnce);
        dispatch::mainQueue().pump();
        EXPECT_EQ(window.shown(), c.asked);

        Window root, up, *children = nullptr;
        unsigned n = 0;
        XSync(x, False);
        XQueryTree(x, parent, &root, &up, &children, &n);
        if (children) XFree(children);
        EXPECT_EQ(n, c.asked == Shown::editor ? 1u : 0u) << "the editor embeds into the window it was given";
        window.disappear();
    }
    XDestroyWindow(x, parent);
    XCloseDisplay(x);
}

}  // namespace
}  // namespace tavrel
