#pragma once
// What the movie export tests share: a private temporary root per test (export folders live
// under it), a tone WAV, and running a main queue until the completions came.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioFile.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/media/MovieWriter.h"
#include "platform/paths/Paths.h"

namespace tavrel::testing {

// A 16-bit stereo WAV of a `hz` tone at 0.3 of full scale.
inline void writeToneWAV(const std::filesystem::path& path, double rate, double seconds, double hz = 220) {
    std::string error;
    auto w = audio::AudioFileWriter::createWAV16(path.string(), rate, 2, &error);
    ASSERT_TRUE(w) << error;
    std::vector<float> samples(static_cast<size_t>(std::llround(rate * seconds)) * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(2 * M_PI * hz * (i / 2) / rate);
    ASSERT_TRUE(w->write(samples.data(), static_cast<int64_t>(samples.size() / 2), &error)) << error;
    ASSERT_TRUE(w->close(&error)) << error;
}

// Each test under its own temporary root, removed afterwards; `work` is a scratch folder in it.
struct ExportTest : ::testing::Test {
    std::filesystem::path root = std::filesystem::temp_directory_path() / ("tavrel-export-" + media::uuidText());
    std::filesystem::path work = root / "work";

    void SetUp() override {
        paths::setRootForTesting(root);
        std::filesystem::create_directories(work);
    }
    void TearDown() override {
        paths::setRootForTesting({});
        std::filesystem::remove_all(root);
    }
    // A fresh export folder, shared as the services take it.
    static std::shared_ptr<media::ExportFolder> folder() {
        std::string error;
        auto f = media::ExportFolder::make(&error);
        if (!f) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        return std::make_shared<media::ExportFolder>(std::move(*f));
    }
};

// Runs `main`'s blocks as they come until `done()`, then whatever is left.
template <class Done>
void runMainUntil(dispatch::MainQueue& main, Done done) {
    while (!done()) {
        main.waitForWork(60);
        main.runDue();
    }
    main.pump();
}

}  // namespace tavrel::testing
