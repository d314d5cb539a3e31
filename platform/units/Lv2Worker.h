#pragma once
// The LV2 worker of one plug-in instance: requests scheduled from run() go through a lock-free
// ring to a worker thread; its responses come back through another ring and are delivered at
// the end of the next run().
#include <atomic>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include <lv2/worker/worker.h>

namespace tavrel::units {

// Single-consumer byte ring of [size][bytes] records.
class RecordRing {
public:
    explicit RecordRing(size_t capacity);         // a power of two
    bool write(const void* data, uint32_t size);  // false when full (the record is dropped)
    // Reads the next record into `out` (room `room` bytes); returns its size, 0 when empty.
    uint32_t read(void* out, uint32_t room);

private:
    void put(size_t at, const void* src, size_t n);
    void get(size_t at, void* dst, size_t n) const;
    std::vector<uint8_t> bytes_;
    size_t mask_;
    std::atomic<size_t> head_{0};  // written by the producer
    std::atomic<size_t> tail_{0};  // written by the consumer
};

class Lv2Worker {
public:
    Lv2Worker();
    ~Lv2Worker();  // stops the thread
    Lv2Worker(const Lv2Worker&) = delete;
    Lv2Worker& operator=(const Lv2Worker&) = delete;

    LV2_Worker_Schedule* scheduleFeature() { return &schedule_; }
    // main thread, after instantiation: starts the thread when the plug-in has a worker.
    void attach(const LV2_Worker_Interface* interface, LV2_Handle instance);

    // render thread, around run()
    void beginRun() { inRun_.store(true, std::memory_order_relaxed); }
    void endRun();  // delivers responses, then end_run

    uint32_t droppedRequests() const { return dropped_.load(std::memory_order_relaxed); }

private:
    LV2_Worker_Status schedule(uint32_t size, const void* data);
    LV2_Worker_Status respond(uint32_t size, const void* data);
    void threadLoop();

    static constexpr uint32_t kMaxRecord = 4096;
    LV2_Worker_Schedule schedule_;
    const LV2_Worker_Interface* interface_ = nullptr;
    LV2_Handle instance_ = nullptr;
    RecordRing requests_{1 << 16};
    RecordRing responses_{1 << 16};
    std::mutex respondMutex_;  // between the worker thread and work done synchronously
    std::counting_semaphore<> pending_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> inRun_{false};
    std::atomic<uint32_t> dropped_{0};
    std::vector<uint8_t> responseScratch_ = std::vector<uint8_t>(kMaxRecord);
    std::thread thread_;
};

}  // namespace tavrel::units
