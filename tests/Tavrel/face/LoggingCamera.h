#pragma once
// A camera that logs the calls made to it, in order, into a log that outlives it; the test sets
// whether it runs and what problem it reports.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavrel/face/FaceCamera.h"

namespace tavrel::testing {

struct LoggingCamera final : FaceCamera {
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    std::optional<video::BurnContext> target;
    bool isRunning = false;
    std::optional<std::string> failure;

    bool running() const override { return isRunning; }
    std::optional<std::string> problem() const override { return failure; }
    int64_t framesSeen() const override { return 0; }
    bool frameOutputAttached() const override { return false; }
    void start(const std::string& id) override { calls->push_back("start " + id); }
    void stop() override { calls->push_back("stop"); }
    std::string burnStatsLine() const override { return {}; }
    void setBurnTarget(std::optional<video::BurnContext> context) override {
        calls->push_back(context ? "burn" : "burn none");
        target = std::move(context);
    }
    void discardSession() override { calls->push_back("discard"); }
    void startSession(const std::string& id) override { calls->push_back("session " + id); }
};

}  // namespace tavrel::testing
