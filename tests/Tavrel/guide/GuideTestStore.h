#pragma once
// What the guide's model and animation tests share: a training store on a manual clock's queue.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Tavrel/guide/TRTraining.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualClock.h"

namespace tavrel::testing {

struct GuideStoreTest : ::testing::Test {
    std::shared_ptr<dispatch::ManualClock> clock = std::make_shared<dispatch::ManualClock>();
    dispatch::MainQueue queue{clock};
    // "first-loop" done and seen; "reverse" (the tape) and "fx" (the room) fresh.
    defaults::MemorySettings settings{defaults::DefaultsDictionary{
        {"tr.training.done", std::vector<std::string>{"first-loop", "reverse", "fx"}},
        {"tr.training.unseen", std::vector<std::string>{"fx", "reverse"}},
    }};
    TRTrainingStore store{TRTraining::tracks(), settings, std::nullopt, "1.0.1", queue};
};

}  // namespace tavrel::testing
