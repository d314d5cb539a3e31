#pragma once
// The composed app as the window tests run it: its settings under a private root and its window
// groups on a loop the test starts, and frames drawn on demand.
#include <memory>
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

}  // namespace tavrel::testing
