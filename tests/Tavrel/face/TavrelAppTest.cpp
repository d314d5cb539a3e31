#include <gtest/gtest.h>

#include <thread>

#include "Tavrel/face/TavrelApp.h"
#include "platform/ui/HeadlessFrame.h"

namespace tavrel {
namespace {

// A platform whose every call is written into `trace`.
struct FakePlatform {
    std::vector<std::string> trace;
    std::vector<std::function<void()>> mainQueue;
    std::function<void(bool)> permissionAnswer;
    std::shared_ptr<std::map<std::string, std::string>> values = std::make_shared<std::map<std::string, std::string>>();
    int starts = 0;

    TavrelApp::Platform make() {
        DefaultsAccess inner = memoryDefaults(values);
        TavrelApp::Platform p;
        p.defaults.string = [this, inner](const std::string& key) {
            trace.push_back("read " + key);
            return inner.string(key);
        };
        p.defaults.has = [this, inner](const std::string& key) {
            if (trace.empty() || trace.back() != "legacy check") trace.push_back("legacy check");
            return inner.has(key);
        };
        p.defaults.setString = inner.setString;
        p.appVersion = "1.0.1";
        p.requestRecordPermission = [this](std::function<void(bool)> done) {
            trace.push_back("permission asked");
            permissionAnswer = std::move(done);
        };
        p.postToMainQueue = [this](std::function<void()> block) { mainQueue.push_back(std::move(block)); };
        p.startEngine = [this](AudioEngine& e) {
            trace.push_back("start");
            EXPECT_EQ(e.maxMinutes, 60.0);
            ++starts;
        };
        p.mainContent = [this](AudioEngine&) {
            trace.push_back(TRWhatsNewStore::shared ? "face with store" : "face without store");
        };
        return p;
    }
    void runMainQueue() {
        for (auto& b : std::exchange(mainQueue, {})) b();
    }
};

TEST(TavrelApp, LegacyCheckRunsOnceBeforeStoreReadsLastSeen) {
    FakePlatform fake;
    (*fake.values)["tavrel.playing"] = "1";
    TavrelApp app(fake.make());
    EXPECT_EQ(fake.trace, (std::vector<std::string>{"legacy check", "read tr.whatsnew.lastSeenVersion"}));
    ASSERT_TRUE(app.whatsNew().pending);  // the earlier install sees the 1.0.1 notes
    EXPECT_EQ(TRWhatsNewStore::shared, &app.whatsNew());
}

TEST(TavrelApp, StoreExistsBeforeTheFaceAndWindowsAreDeclared) {
    FakePlatform fake;
    TavrelApp app(fake.make());
    const auto windows = app.body();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].id, "");
    EXPECT_EQ(windows[1].id, "tavrel.instrument");
    EXPECT_EQ(windows[1].title, "Instrument");
    EXPECT_EQ(windows[1].defaultWidth, 540);
    EXPECT_EQ(windows[1].defaultHeight, 400);
    EXPECT_FALSE(windows[1].onAppear);  // opened by id, not at launch
    ui::HeadlessFrame frame;
    bool appeared = false;
    frame.frame([&] { ui::drawWindowContent(windows[0], appeared); });
    EXPECT_EQ(fake.trace.back(), "face with store");
}

TEST(TavrelApp, EitherPermissionAnswerStartsEngineFromMainQueue) {
    for (bool granted : {true, false}) {
        FakePlatform fake;
        TavrelApp app(fake.make());
        app.requestRecordPermission();
        ASSERT_TRUE(fake.permissionAnswer);
        std::thread([&] { fake.permissionAnswer(granted); }).join();  // answers on another thread
        EXPECT_EQ(fake.starts, 0) << "started outside the main queue";
        ASSERT_EQ(fake.mainQueue.size(), 1u);
        fake.runMainQueue();
        EXPECT_EQ(fake.starts, 1) << granted;
    }
}

TEST(TavrelApp, AppearRunsOncePerComingOnScreen) {
    FakePlatform fake;
    TavrelApp app(fake.make());
    const auto windows = app.body();
    ui::HeadlessFrame frame;
    bool appeared = false;
    for (int i = 0; i < 3; ++i) frame.frame([&] { ui::drawWindowContent(windows[0], appeared); });
    fake.permissionAnswer(true);
    fake.runMainQueue();
    const auto asked = std::count(fake.trace.begin(), fake.trace.end(), "permission asked");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(fake.starts, 1);
    // Later frames do nothing more.
    frame.frame([&] { ui::drawWindowContent(windows[0], appeared); });
    EXPECT_TRUE(fake.mainQueue.empty());
    EXPECT_EQ(std::count(fake.trace.begin(), fake.trace.end(), "permission asked"), 1);
}

}  // namespace
}  // namespace tavrel
