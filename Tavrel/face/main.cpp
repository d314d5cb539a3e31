// Tavrel: the app's process entry.
#include <functional>
#include <memory>

#include <imgui.h>

#include "Tavrel/face/PlaceholderFace.h"
#include "Tavrel/face/TavrelApp.h"
#include "Tavrel/guide/TRWhatsNew.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Application.h"

int main() {
  using namespace tavrel;

  TavrelApp::Platform platform;
  platform.defaults = defaultsAccess(defaults::UserDefaults::standard());
  platform.appVersion = appVersion();
  // TODO(audio I/O): ask the audio layer for record permission; until then it is granted.
  platform.requestRecordPermission = [](std::function<void(bool)> done) { done(true); };
  platform.postToMainQueue = [](std::function<void()> block) { dispatch::mainQueue().post(std::move(block)); };
  platform.startEngine = [](AudioEngine&) { /* TODO(audio I/O): engine.start(); */ };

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
  for (ui::WindowGroup& group : app.body()) loop.addWindowGroup(std::move(group));
  return loop.run();
}
