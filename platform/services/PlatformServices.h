#pragma once
// The platform services an app runs on, handed down from its composition root (TavrelApp builds
// them; a test builds its own) to whatever needs one of them. Code outside platform/ reaches
// these services only through a PlatformServices it was given.
//   [x] the main queue, the notification centre delivering on it, the audio session posting on
//       that centre, the component manager, the clock the app's own queues run on, the output
//       previews play into
//   [x] system(): the process's own set
#include <memory>

#include "platform/audio/AudioSession.h"
#include "platform/audio/FilePlayer.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/units/ComponentManager.h"

namespace tavrel {

struct PlatformServices {
    dispatch::MainQueue& mainQueue;
    notify::NotificationCenter& notifications;
    audio::AudioSession& session;
    units::ComponentManager& components;
    std::shared_ptr<dispatch::Clock> clock;  // monotonic; what the serial queues an app makes wait on
    audio::OutputOpener previewOutput;       // opens an output-only stream for each file preview

    // The process's services: the queue the app's loop drains, the centre that loop delivers, the
    // session holding the process's one JACK client (and a test's manual device), and the
    // component manager that lives as long as the process because hosted units may outlive
    // statics, the process's monotonic clock, and the system's outputs (JACK first) for
    // previews. main thread.
    static PlatformServices system();
};

}  // namespace tavrel
