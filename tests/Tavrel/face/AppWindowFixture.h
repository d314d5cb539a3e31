#pragma once
// The composed app as the window tests run it: its settings under a private root and its window
// groups on a loop the test starts (or a fixture that starts it in the main window), and frames
// drawn on demand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "Tavrel/face/TavrelApp.h"
#include "Tavrel/face/WindowTestFixture.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/Application.h"

namespace tavrel::testing {

// Draws `n` frames, each asked for, 20 ms apart.
inline void frames(ui::Application& loop, int n) {
    for (int i = 0; i < n; ++i) {
        loop.requestRedraw();
        loop.step(0.02);
    }
}

// Built only once the test knows it has a display: the app reads and writes nothing of the user's.
struct ComposedApp {
    WindowTestRoot root;
    std::shared_ptr<defaults::UserDefaults> settings = std::make_shared<defaults::UserDefaults>(root.defaultsFile());
    TavrelApp app{AppServices::Config{.settings = settings, .appGroup = nullptr, .appVersion = "1.0", .catalogue = {}}};
    ui::Application loop{ui::mainQueueHooks()};

    ComposedApp() {
        for (ui::WindowGroup& group : app.body()) loop.addWindowGroup(std::move(group));
    }
};

// The composed app started in its main window, ten frames drawn; skipped without an X11 display.
struct AppWindowTest : ::testing::Test {
    std::optional<ComposedApp> composed;
    std::optional<unsigned long> window;

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        composed.emplace();
        ASSERT_TRUE(composed->loop.start());
        frames(composed->loop, 10);
        window = composed->loop.nativeWindowId("");
        if (!window) GTEST_SKIP() << "not on X11";
    }
};

}  // namespace tavrel::testing
