// Sheets no control of the face reaches, or reaches only after a failure, drawn in the composed
// app's real window under Xvfb with its fonts and presenter style: the wave sheet with a long
// failure, the wall alert over the share-targets sheet, the what's-new sheet of a release with a
// link, and the instrument's own view in the Audio sheet. Pictures are kept in the build tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BuildTree.h"
#include "Tavrel/face/AppWindowFixture.h"
#include "Tavrel/face/TavrelApp.h"
#include "Tavrel/face/WindowTestFixture.h"
#include "Tavrel/guide/TRWhatsNewScreen.h"
#include "Tavrel/kit/TRPalette.h"
#include "Tavrel/share/ShareTargetsModel.h"
#include "Tavrel/share/WaveExportModel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/Presenters.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using testing::frames;
using testing::grab;
using testing::near;
using testing::Picture;

bool red(const unsigned char* p) { return near(p, TRPalette::red, 40); }

// The rows of the picture that hold red ink between x0 and x1.
int redRows(const Picture& shot, int x0, int x1) {
    int rows = 0;
    for (int y = 0; y < shot.h; ++y) rows += shot.count(x0, y, x1, y + 1, red) > 0;
    return rows;
}

TEST(SheetPicturesWindow, WaveFailureWallAlertWhatsNewShareAndInstrumentSheet) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    testing::ComposedApp composed;
    TavrelApp& app = composed.app;
    ui::Application& loop = composed.loop;

    // What the extra window shows, case by case.
    enum class Showing { nothing, wave, wall, whatsNew } showing = Showing::nothing;
    std::string waveState =
        "\xe2\x9c\x97 The movie could not be written: the encoder refused the frame size it was given, and the "
        "temporary folder it writes into is full or read-only.";
    share::WaveExportModel wave("Take 1", *composed.settings, &waveState, {});
    std::string wallState, videoState, wavState;
    share::ShareTargetsModel targets({.wallState = &wallState,
                                      .videoState = &videoState,
                                      .wavState = &wavState,
                                      .hasVideo = [] { return true; },
                                      .waitingForTape = {}},
                                     {});
    targets.confirmWall = true;
    defaults::MemorySettings guideStore;
    TRWhatsNewStore whatsNew({{"1.0.1",
                               "SEPT 2026",
                               "your loop, on repeat",
                               {{"", TRWhatsNew::Item::Kind::new_, "a note"}},
                               "https://example.org/watch",
                               "WATCH \xe2\x86\x92"}},
                             guideStore, "1.0.1", [] { return std::optional<std::string>("1.0.0"); });
    TRWhatsNewModel whatsNewSheet(whatsNew, "Tavrel", {}, [](const std::string&) { return true; });
    bool waveShown = true, targetsShown = true;

    loop.addWindowGroup({.id = "pictures",
                         .title = "Pictures",
                         .defaultWidth = 1024,
                         .defaultHeight = 768,
                         .background = TRPalette::background,
                         .content =
                             [&] {
                                 switch (showing) {
                                     case Showing::nothing: break;
                                     case Showing::wave:
                                         ui::sheet(
                                             "p.wave", &waveShown, [&] { share::drawWaveExport(wave); }, {},
                                             share::WaveExportModel::kDetent);
                                         break;
                                     case Showing::wall:
                                         ui::sheet(
                                             "p.share", &targetsShown, [&] { share::drawShareTargets(targets); }, {},
                                             share::ShareTargetsModel::kDetent);
                                         break;
                                     case Showing::whatsNew: presentWhatsNew("p.whatsNew", whatsNewSheet); break;
                                 }
                             },
                         .onAppear = {},
                         .onDisappear = {}});
    ASSERT_TRUE(loop.start());
    loop.openWindow("pictures");
    frames(loop, 10);
    const std::optional<unsigned long> window = loop.nativeWindowId("pictures");
    const std::optional<unsigned long> main = loop.nativeWindowId("");
    if (!window || !main) GTEST_SKIP() << "not on X11";
    const fs::path pictures = testing::inBuildTree(TAVREL_PICTURES);

    // The failure wraps within the sheet: more than one line of red, none past the card's edges.
    showing = Showing::wave;
    frames(loop, 10);
    const Picture failed = grab(*window, pictures / "wave-sheet-long-failure.png");
    const ui::Rect card = ui::sheetCard(ImVec2(float(failed.w), float(failed.h)), share::WaveExportModel::kDetent);
    // One 11-point line inks about 10 rows.
    EXPECT_GT(redRows(failed, int(card.x), int(card.x + card.w)), 14) << "the failure is one clipped line";
    EXPECT_EQ(failed.count(0, 0, int(card.x), failed.h, red), 0) << "red ink left of the card";
    EXPECT_EQ(failed.count(int(card.x + card.w), 0, failed.w, failed.h, red), 0) << "red ink right of the card";

    // The wall alert over the share-targets sheet: REPLACE in the destructive colour.
    showing = Showing::wall;
    frames(loop, 10);
    const Picture alert = grab(*window, pictures / "share-targets-wall-alert.png");
    EXPECT_GT(alert.count(0, 0, alert.w, alert.h, red), 20) << "no REPLACE";

    // The what's-new sheet of a release with a link: WATCH → and SHARE, then SHARE's card.
    showing = Showing::whatsNew;
    frames(loop, 10);
    grab(*window, pictures / "whats-new-link-row.png");
    whatsNewSheet.shareLink();
    frames(loop, 10);
    grab(*window, pictures / "whats-new-share-card.png");
    *whatsNewSheet.linkShareFlag() = false;

    // The instrument's own view in the Audio sheet, with no instrument: the placeholder. (The
    // extra window goes first: it lies over the main one.)
    loop.closeWindow("pictures");
    ContentViewModel* face = app.face();
    ASSERT_TRUE(face);
    face->showSettings = true;
    frames(loop, 5);
    face->audioSettings().showInstUI = true;
    frames(loop, 10);
    grab(*main, pictures / "instrument-sheet-no-ui.png");
    ASSERT_NE(face->audioSettings().instUI(), nullptr);
    EXPECT_EQ(face->audioSettings().instUI()->shown(), InstWindowModel::Shown::placeholder);
    loop.finish();
}

}  // namespace
}  // namespace tavrel
