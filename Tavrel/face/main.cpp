// Tavrel: the app's process entry.
#include <functional>
#include <memory>

#include <imgui.h>

#include "Tavrel/face/PlaceholderFace.h"
#include "Tavrel/face/TavrelApp.h"
#include "Tavrel/guide/TRWhatsNew.h"
#include "platform/audio/AudioSession.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Application.h"

int main() {
    using namespace tavrel;

    TavrelApp::Platform platform;
    platform.defaults = defaultsAccess(defaults::UserDefaults::standard());
    platform.appVersion = appVersion();
    // Linux asks no question: the session holds the answer.
    platform.requestRecordPermission = [](std::function<void(bool)> done) {
        done(audio::AudioSession::shared().recordPermission() == audio::RecordPermission::granted);
    };
    platform.postToMainQueue = [](std::function<void()> block) { dispatch::mainQueue().post(std::move(block)); };
    platform.startEngine = [](AudioEngine& engine) { engine.start(); };

    std::unique_ptr<PlaceholderFace> face;
    platform.mainContent = [&face](AudioEngine& engine) {
        if (!face) face = std::make_unique<PlaceholderFace>(engine);
        face->draw();
    };
    platform.instrumentContent = [](AudioEngine&) {
        // The hosted instrument's own view comes with the instrument screens.
        ImGui::SetCursorPos(ImVec2(24, 24));
        ImGui::TextUnformatted("no instrument UI");
    };

    TavrelApp app(std::move(platform));
    ui::Application loop(ui::mainQueueHooks());
    // Coming back to the front is the session's did-become-active.
    loop.scene().watch([](ui::ScenePhase phase) {
        if (phase == ui::ScenePhase::active) audio::AudioSession::shared().postDidBecomeActive();
    });
    for (ui::WindowGroup& group : app.body()) loop.addWindowGroup(std::move(group));
    return loop.run();
}
