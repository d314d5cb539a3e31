/*
 * Drives observers and posts through a center whose deliveries wait in a main queue until pump()
 * runs them. That gap between post and pump is what the tests work in: they look for early
 * delivery, or remove observers while a notification is still waiting. An observer's registration
 * is tied to its token, so each test keeps its tokens in variables for as long as it wants
 * deliveries.
 */
#include "platform/dispatch/ManualClock.h"
#include "platform/notify/NotificationCenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace tavrel;
using notify::Notification;
using notify::NotificationCenter;
using notify::ObserverToken;

namespace {

struct NotificationCenterTest : ::testing::Test {
    // The queue must stand before the center: members are built in this order and destroyed in
    // reverse, so the center never outlives the queue it was given.
    dispatch::MainQueue queue{std::make_shared<dispatch::ManualClock>()};
    NotificationCenter center{queue};
    std::vector<std::string> seen;

    ObserverToken observe(std::string name, const void* object, std::string tag) {
        return center.addObserver(std::move(name), object,
                                  [this, tag](const Notification& n) { seen.push_back(tag + ":" + n.name); });
    }
};

}  // namespace

TEST_F(NotificationCenterTest, DeliversOnTheMainQueueWithTheUserInfo) {
    std::thread::id deliveredOn;
    std::int64_t reason = 0;
    auto token = center.addObserver("tavrel.recordingInterrupted", nullptr, [&](const Notification& n) {
        deliveredOn = std::this_thread::get_id();
        reason = std::get<std::int64_t>(n.userInfo.at("reason"));
    });
    std::thread poster([&] { center.post("tavrel.recordingInterrupted", nullptr, {{"reason", std::int64_t(1)}}); });
    // Joining first means the check that nothing was delivered reads `reason` with no other thread
    // running.
    poster.join();
    EXPECT_EQ(reason, 0) << "delivered before the main queue ran";
    EXPECT_EQ(queue.pump(), 1);
    EXPECT_EQ(deliveredOn, std::this_thread::get_id());
    EXPECT_EQ(reason, 1);
}

TEST_F(NotificationCenterTest, MatchesByNameAndObject) {
    int engineA = 0, engineB = 0;
    auto anyObject = observe("route", nullptr, "any");
    auto onlyA = observe("route", &engineA, "a");
    auto allNames = observe("", nullptr, "all");
    center.post("route", &engineA);
    center.post("route", &engineB);
    center.post("other", &engineA);
    queue.pump();
    // Sorted so that the order among observers of one post does not matter. The first post reaches
    // three observers, the second two and the third only the one with an empty name: six entries.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen,
              (std::vector<std::string>{"a:route", "all:other", "all:route", "all:route", "any:route", "any:route"}));
}

TEST_F(NotificationCenterTest, ARemovedObserverGetsNothingEvenWhenPostedBeforeRemoval) {
    auto kept = observe("n", nullptr, "kept");
    auto dropped = observe("n", nullptr, "dropped");
    auto destroyed = std::make_unique<ObserverToken>(observe("n", nullptr, "destroyed"));
    center.post("n");
    // Both ways of ending a registration, an explicit remove() and the token's destruction, come
    // after the post and before the pump.
    dropped.remove();
    destroyed.reset();
    EXPECT_FALSE(dropped.active());
    EXPECT_TRUE(kept.active());
    queue.pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"kept:n"}));
}

TEST_F(NotificationCenterTest, AnObserverMayRemoveItselfAndATokenMayOutliveItsCenter) {
    // Declared ahead of the registration because the block captures it by reference and calls
    // remove() on it while running. That call must not wait for its own block, and the second
    // post, already queued, must find the observer gone.
    ObserverToken self;
    int runs = 0;
    self = center.addObserver("n", nullptr, [&](const Notification&) {
        ++runs;
        self.remove();
    });
    center.post("n");
    center.post("n");
    queue.pump();
    EXPECT_EQ(runs, 1);

    auto other = std::make_unique<NotificationCenter>(queue);
    ObserverToken orphan = other->addObserver("n", nullptr, [](const Notification&) {});
    other.reset();
    EXPECT_FALSE(orphan.active());
    orphan.remove();
}

TEST_F(NotificationCenterTest, RemovalFromAnotherThreadWaitsForTheRunningBlock) {
    std::atomic<bool> entered{false}, release{false}, blockDone{false};
    // A plain bool is enough: the remover writes it and this thread reads it only after the join.
    bool doneBeforeRemoveReturned = false;
    auto token = center.addObserver("n", nullptr, [&](const Notification&) {
        entered = true;
        while (!release) std::this_thread::yield();
        blockDone = true;
    });
    center.post("n");
    std::thread mainLoop([&] { queue.pump(); });
    while (!entered) std::this_thread::yield();
    std::thread remover([&] {
        token.remove();
        doneBeforeRemoveReturned = blockDone.load();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // give a wrong remove() time to return
    // Must come before the joins, since the block spins until it is set and remove() is expected
    // to wait for the block.
    release = true;
    remover.join();
    mainLoop.join();
    EXPECT_TRUE(doneBeforeRemoveReturned);
}
