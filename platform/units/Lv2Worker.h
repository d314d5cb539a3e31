#pragma once
// The LV2 workers of every plug-in instance in the process: requests scheduled from run() go
// through a lock-free ring per instance to the one work thread of the LV2 world; responses come
// back through another ring and are delivered at the end of the instance's next run(). Every
// instance (both sides of a dual-mono pair, every slot of the effect chains and the
// instrument) shares the thread, so no two work() calls ever run at once: plug-ins keep state
// in globals that are not thread-safe (FFTW's planner in Guitarix's), across instances.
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

class Lv2Worker;

// The thread that runs the work of every instance it serves, one request at a time.
class Lv2WorkThread {
public:
    Lv2WorkThread() = default;
    ~Lv2WorkThread();  // stops and joins; every worker has left by then
    Lv2WorkThread(const Lv2WorkThread&) = delete;
    Lv2WorkThread& operator=(const Lv2WorkThread&) = delete;

    // render thread: one request was queued (a semaphore post, no lock).
    void wake() { pending_.release(); }
    // Held around every work() call, on the thread and for work done at once elsewhere. Hosts
    // also hold it around instantiating, activating, deactivating and freeing an instance, which
    // in some plug-ins touch the same globals as their work. Recursive: a plug-in may schedule
    // work, done at once, from inside those.
    std::recursive_mutex& workMutex() { return workMutex_; }

private:
    friend class Lv2Worker;
    // main thread: a worker whose instance has work joins (the thread starts with the first);
    // one leaving waits for a work() of its in flight, and none of its runs after.
    void add(Lv2Worker* worker);
    void remove(Lv2Worker* worker);
    void threadLoop();
    std::vector<Lv2Worker*> workers_;  // under workMutex_
    std::recursive_mutex workMutex_;
    std::counting_semaphore<> pending_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The worker feature of one instance.
class Lv2Worker {
public:
    explicit Lv2Worker(Lv2WorkThread& thread);
    ~Lv2Worker();  // leaves the thread; the instance is freed after
    Lv2Worker(const Lv2Worker&) = delete;
    Lv2Worker& operator=(const Lv2Worker&) = delete;

    LV2_Worker_Schedule* scheduleFeature() { return &schedule_; }
    // main thread, after instantiation and before the first run: joins the thread when the
    // instance has work.
    void attach(const LV2_Worker_Interface* interface, LV2_Handle instance);
    bool hasWork() const { return interface_ && interface_->work; }

    // render thread, around run()
    void beginRun() { inRun_.store(true, std::memory_order_relaxed); }
    void endRun();  // delivers responses, then end_run

    uint32_t droppedRequests() const { return dropped_.load(std::memory_order_relaxed); }

private:
    friend class Lv2WorkThread;
    LV2_Worker_Status schedule(uint32_t size, const void* data);
    LV2_Worker_Status respond(uint32_t size, const void* data);
    // work thread, work mutex held: runs the next queued request, if any; true when one ran.
    bool workOne(std::vector<uint8_t>& scratch);

    static constexpr uint32_t kMaxRecord = 4096;
    Lv2WorkThread& thread_;
    LV2_Worker_Schedule schedule_;
    const LV2_Worker_Interface* interface_ = nullptr;
    LV2_Handle instance_ = nullptr;
    RecordRing requests_{1 << 16};
    RecordRing responses_{1 << 16};
    std::mutex respondMutex_;         // between the work thread and work done synchronously
    std::atomic<bool> inRun_{false};  // set by the render thread around run() and its responses
    std::atomic<uint32_t> dropped_{0};
    std::vector<uint8_t> responseScratch_ = std::vector<uint8_t>(kMaxRecord);
};

}  // namespace tavrel::units
