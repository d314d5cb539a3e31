/*
 * Feeds a ScenePhaseTracker focus, minimise and close steps, and checks that its watcher hears
 * each change of phase once and in order.
 */
#include <gtest/gtest.h>

#include "platform/ui/ScenePhase.h"

namespace tavrel::ui {
namespace {

TEST(ScenePhase, FocusMinimiseAndCloseInOrder) {
    ScenePhaseTracker t;
    std::vector<ScenePhase> seen;
    t.watch([&](ScenePhase p) { seen.push_back(p); });
    t.update(true, false);   // still active: no change reported
    t.update(false, false);  // focus lost
    t.update(false, true);   // minimised
    // One update goes straight from background to active, with no inactive reported between.
    t.update(true, false);   // back
    t.close();               // closing passes through the background path
    EXPECT_EQ(seen, (std::vector<ScenePhase>{ScenePhase::inactive, ScenePhase::background, ScenePhase::active,
                                             ScenePhase::inactive, ScenePhase::background}));
}

TEST(ScenePhase, CloseFromBackgroundReportsNothingNew) {
    ScenePhaseTracker t;
    t.update(false, true);
    // Counted from here, so the update above is left out and close() alone could add a call.
    int calls = 0;
    t.watch([&](ScenePhase) { ++calls; });
    t.close();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(t.phase(), ScenePhase::background);
}

}  // namespace
}  // namespace tavrel::ui
