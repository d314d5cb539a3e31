#pragma once
// The whole app built in the test's own process, over the settings and app group under the paths
// root the test has set (a `WindowTestRoot`), and stepped until what the test waits for holds.
#include <filesystem>
#include <functional>
#include <memory>

#include "Tavrel/face/TavrelApp.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/Paths.h"

namespace tavrel::testing {

// The app's services over the settings file and app group under the paths root.
inline AppServices::Config appConfig() {
    return AppServices::Config{
        .settings = std::make_shared<defaults::UserDefaults>(paths::preferencesDirectory() / "defaults.json"),
        .appGroup = defaults::UserDefaults::suite(paths::kAppGroupID),
        .appVersion = "1.0.1",
        .catalogue = {}};
}

// Steps the app until `done` holds; false when it never does (each step waits for input, a frame
// or main-queue work, so a passing run ends on the event).
inline bool stepUntil(ui::Application& loop, const std::function<bool()>& done, int steps = 3000) {
    for (int i = 0; i < steps && !done(); ++i) loop.step(0.01);
    return done();
}

}  // namespace tavrel::testing
