// The what's-new sheet as the face presents it, in a headless window: every way it closes
// (GOT IT, Escape, a tap on the scrim, the face no longer drawing it, the app quitting) reaches
// the store's dismiss() exactly once, which records the running version.
#include <gtest/gtest.h>

#include "Tavrel/guide/TRWhatsNewScreen.h"
#include "platform/ui/HeadlessFrame.h"
#include "platform/ui/Presenters.h"

namespace tavrel {
namespace {

const ImVec2 kDisplay(800, 600);
constexpr const char* kKey = "tr.whatsnew.lastSeenVersion";

// Counts the writes of the last-seen version.
struct VersionWriteCounter : defaults::MemorySettings {
    using MemorySettings::MemorySettings;
    int writes = 0;
    void setObject(const std::string& key, std::optional<defaults::DefaultsValue> value) override {
        if (key == kKey) ++writes;
        MemorySettings::setObject(key, std::move(value));
    }
};

struct CloseWay {
    const char* name;
    void (*close)(ui::HeadlessFrame&, bool& drawn);
    bool framesAfter = true;  // the window goes on drawing
};

const CloseWay kCloseWays[] = {
    {"GOT IT", [](ui::HeadlessFrame& f, bool&) { f.tap(0, whatsNewGotItRect(kDisplay).center()); }},
    {"Escape", [](ui::HeadlessFrame& f, bool&) { f.pressKey(ImGuiKey_Escape); }},
    {"a tap on the scrim", [](ui::HeadlessFrame& f, bool&) { f.tap(0, ImVec2(400, 10)); }},
    {"the face no longer drawing it", [](ui::HeadlessFrame&, bool& drawn) { drawn = false; }},
    {"the app quitting", [](ui::HeadlessFrame& f, bool&) { f.ui().close(); }, false},
};

TEST(WhatsNewSheet, EveryWayOfClosingRecordsTheVersionOnce) {
    for (const CloseWay& way : kCloseWays) {
        SCOPED_TRACE(way.name);
        // An earlier version ran here (its setting is present) and saw no notes: 1.0.1's are due.
        VersionWriteCounter settings{defaults::DefaultsDictionary{{"tavrel.playing", true}}};
        TRWhatsNewStore store(TRWhatsNew::releases(), settings, "1.0.1",
                              [] { return std::optional<std::string>("1.0.0"); });
        TRWhatsNewModel model(store, "Tavrel");
        ASSERT_TRUE(store.pending);
        ui::HeadlessFrame frame(kDisplay);
        bool drawn = true;
        auto draw = [&] {
            frame.frame([&] {
                if (drawn) presentWhatsNew("whatsnew", model);
            });
        };
        for (int i = 0; i < 3; ++i) draw();
        EXPECT_EQ(settings.writes, 0) << "recorded while still shown";

        way.close(frame, drawn);
        for (int i = 0; way.framesAfter && i < 4; ++i) draw();
        EXPECT_EQ(settings.writes, 1);
        EXPECT_EQ(settings.stringForKey(kKey), "1.0.1");
        EXPECT_FALSE(store.pending);
        frame.ui().close();  // quitting afterwards records nothing twice
        EXPECT_EQ(settings.writes, 1);
    }
}

}  // namespace
}  // namespace tavrel

namespace tavrel {
namespace {

// A release with a link: its row offers the link button and SHARE, whose card opens or copies
// the link; a release without one offers neither.
TEST(WhatsNewSheet, ShareOffersTheReleaseLinkToOpenOrCopy) {
    const std::string link = "https://example.org/watch";
    defaults::MemorySettings settings;
    TRWhatsNewStore store({{"1.0.1", "SEPT 2026", "h", {}, link, "WATCH \xe2\x86\x92"}}, settings, "1.0.1",
                          [] { return std::optional<std::string>("1.0.0"); });
    std::vector<std::string> opened, copied;
    bool copyWorks = true;
    TRWhatsNewModel model(
        store, "Tavrel",
        [&](std::string_view url) {
            opened.emplace_back(url);
            return std::optional<std::string>();
        },
        [&](const std::string& text) {
            copied.push_back(text);
            return copyWorks;
        });
    ASSERT_TRUE(model.showsLink());

    model.shareLink();
    EXPECT_TRUE(*model.linkShareFlag());
    // The card over the sheet: Escape closes the card only.
    ui::HeadlessFrame frame(kDisplay);
    const auto draw = [&] { frame.frame([&] { presentWhatsNew("whatsnew", model); }); };
    draw();
    frame.pressKey(ImGuiKey_Escape);
    draw();
    EXPECT_FALSE(*model.linkShareFlag());
    EXPECT_TRUE(model.isShown());
    EXPECT_TRUE(opened.empty() && copied.empty());

    model.copyLink();
    EXPECT_EQ(copied, std::vector<std::string>{link});
    EXPECT_EQ(model.shareMessage(), "Copied the link.");
    copyWorks = false;
    model.copyLink();
    EXPECT_EQ(model.shareMessage(), "Could not copy the link.");
    model.shareLink();
    EXPECT_EQ(model.shareMessage(), "") << "each offer starts afresh";
    model.openLink();
    EXPECT_EQ(opened, std::vector<std::string>{link});

    // The compiled release has no link: SHARE is not there and does nothing.
    TRWhatsNewStore plain(TRWhatsNew::releases(), settings, "1.0.1",
                          [] { return std::optional<std::string>("1.0.0"); });
    TRWhatsNewModel none(plain, "Tavrel", {}, [&](const std::string& t) {
        copied.push_back(t);
        return true;
    });
    EXPECT_FALSE(none.showsLink());
    none.shareLink();
    none.copyLink();
    EXPECT_FALSE(*none.linkShareFlag());
    EXPECT_EQ(copied.size(), 2u);
}

}  // namespace
}  // namespace tavrel
