// Tavrel: the app's process entry.
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>

#include <imgui.h>

#include "Tavrel/face/PlaceholderFace.h"
#include "Tavrel/face/TavrelApp.h"
#include "Tavrel/guide/TRWhatsNew.h"
#include "platform/ui/Application.h"

namespace {

// Blocks posted to the main thread from any thread, run by the main loop between frames.
// Stands in until the dispatch layer's main queue is wired here.
class PostedBlocks {
 public:
  void post(std::function<void()> block) {
    {
      std::lock_guard lock(mutex_);
      blocks_.push_back(std::move(block));
    }
    tavrel::ui::Application::wake();
  }
  void runDue() {
    std::deque<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      due.swap(blocks_);
    }
    for (auto& b : due) b();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> blocks_;
};

}  // namespace

int main() {
  using namespace tavrel;
  PostedBlocks mainQueue;
  auto values = std::make_shared<std::map<std::string, std::string>>();

  TavrelApp::Platform platform;
  platform.defaults = memoryDefaults(values);  // TODO(defaults): UserDefaults::standard()
  platform.appVersion = appVersion();
  // TODO(audio I/O): the audio layer's record permission; on Linux no prompt exists yet.
  platform.requestRecordPermission = [](std::function<void(bool)> done) { done(true); };
  platform.postToMainQueue = [&mainQueue](std::function<void()> block) { mainQueue.post(std::move(block)); };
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
  ui::Application loop({[&mainQueue] { mainQueue.runDue(); }, [] { return std::optional<double>(); }});
  for (ui::WindowGroup& group : app.body()) loop.addWindowGroup(std::move(group));
  return loop.run();
}
