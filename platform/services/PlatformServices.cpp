/*
 * Gathers the process-wide services into one aggregate; four are held by reference, so copies of
 * the struct share the same objects.
 */
#include "platform/services/PlatformServices.h"

namespace tavrel {

PlatformServices PlatformServices::system() {
    return {.mainQueue = dispatch::mainQueue(),
            .notifications = notify::NotificationCenter::defaultCenter(),
            .session = audio::AudioSession::shared(),
            .components = units::ComponentManager::shared(),
            .clock = dispatch::systemClock(),
            .previewOutput = audio::systemOutput()};
}

}  // namespace tavrel
