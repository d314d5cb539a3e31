#pragma once
// The main face's model on the real engine over a JACK server: a feeder client plays into the
// engine's inputs and listens to its outputs, a second, unconnected client counts the server's
// frames, so every wait is in the server's time, never the wall's.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "JackClient.h"
#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/face/FaceFixture.h"
#include "Tavrel/family/FamilyTestRoot.h"
#include "Tavrel/guide/TRWhatsNew.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"

namespace tavrel::testing {

struct JackFace : ::testing::Test {
    JackFace(const char* feederName, size_t captureFrames, size_t feedFrames, const char* clockName)
        : feeder{feederName, captureFrames, feedFrames}, clock{clockName, 16, 48000 * 120} {}

    JackTestClient feeder;
    JackTestClient clock;
    TempRoot root;
    defaults::MemorySettings settings;
    AudioEngine engine{1.0, PlatformServices::system()};
    QuorVaneShared registry;
    std::unique_ptr<TavrelLibrary> library;
    std::unique_ptr<TRTrainingStore> training;
    std::unique_ptr<TRWhatsNewStore> whatsNew;
    std::unique_ptr<ContentViewModel> face;
    double rate = 48000;

    // The library and the guide's stores over `settings`, and the face over them on a 1024 × 768
    // screen with `documents`, its diagnostics written on `diagnostics` when given; the second
    // record press ends a take.
    void makeFace(const std::filesystem::path& documents,
                  std::shared_ptr<dispatch::SerialQueue> diagnostics = nullptr) {
        library = std::make_unique<TavrelLibrary>(settings, registry, dispatch::mainQueue());
        training = std::make_unique<TRTrainingStore>(TRTraining::tracks(), settings, std::nullopt, "1.0.1",
                                                     dispatch::mainQueue());
        whatsNew =
            std::make_unique<TRWhatsNewStore>(TRWhatsNew::releases(), settings, "1.0.1", [] { return std::nullopt; });
        std::filesystem::create_directories(documents);
        ContentViewModel::Deps deps =
            faceDeps(engine, settings, *library, *training, *whatsNew, *dispatch::systemClock());
        deps.screen = {1024, 768};
        deps.documents = documents;
        if (diagnostics) deps.diagnosticsQueue = std::move(diagnostics);
        face = std::make_unique<ContentViewModel>(std::move(deps));
        face->transport().overdubMode().mirror(false);
        face->beginFrame();
    }
    // Starts the engine with the feeder on both its inputs and outputs, sets `rate`, and has the
    // clock count the server's frames.
    void startEngine() {
        ASSERT_TRUE(tavrel::testing::startEngine(engine));
        ASSERT_TRUE(engine.hasRemoteIO());
        const std::string name = engineClientName();
        ASSERT_FALSE(name.empty());
        for (int c = 0; c < 2; ++c) {
            ASSERT_TRUE(feeder.connect(feeder.portName(true, c), name + ":in_" + std::to_string(c + 1)));
            ASSERT_TRUE(feeder.connect(name + ":out_" + std::to_string(c + 1), feeder.portName(false, c)));
        }
        rate = engine.sampleRate();
        clock.feeding = true;
        ASSERT_TRUE(clock.waitFed(static_cast<size_t>(rate * 0.1)));
    }
    // Waits for `seconds` of the server's frames.
    void wait(double seconds) {
        ASSERT_TRUE(clock.waitFed(clock.fedFrames.load() + static_cast<size_t>(rate * seconds)));
    }
};

}  // namespace tavrel::testing
