/*
 * Carries a plug-in's non-real-time work off the render thread and brings the answers back. Work
 * scheduled during run() is copied into the request ring and the shared thread is woken; that
 * thread calls the plug-in's work(), whose responses go into a second ring that endRun() drains on
 * the render thread. One thread serves the registered workers, and its work mutex guards both
 * their list and the work calls.
 */
#include "platform/units/Lv2Worker.h"

#include <algorithm>
#include <cstring>

namespace tavrel::units {

// The capacity must be a power of two, as the mask replaces a modulo: with 8 bytes, a 4-byte copy
// at position 6 lands in 6, 7, 0 and 1.
RecordRing::RecordRing(size_t capacity) : bytes_(capacity), mask_(capacity - 1) {}

void RecordRing::put(size_t at, const void* src, size_t n) {
    const auto* s = static_cast<const uint8_t*>(src);
    for (size_t i = 0; i < n; ++i) bytes_[(at + i) & mask_] = s[i];
}

void RecordRing::get(size_t at, void* dst, size_t n) const {
    auto* d = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i < n; ++i) d[i] = bytes_[(at + i) & mask_];
}

bool RecordRing::write(const void* data, uint32_t size) {
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t tail = tail_.load(std::memory_order_acquire);
    // Head and tail only grow and are masked on access, so their difference is the fill. With 16
    // bytes, head 20 and tail 10, 6 are free: the 4-byte size prefix leaves room for 2 bytes of
    // data.
    if (bytes_.size() - (head - tail) < sizeof size + size) return false;
    put(head, &size, sizeof size);
    put(head + sizeof size, data, size);
    // Published last, with release, so a reader that sees the new head also sees the whole record.
    head_.store(head + sizeof size + size, std::memory_order_release);
    return true;
}

// Returns 0 for an empty ring, and also for a record that is oversized or has no data.
uint32_t RecordRing::read(void* out, uint32_t room) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t head = head_.load(std::memory_order_acquire);
    if (head == tail) return 0;
    uint32_t size = 0;
    get(tail, &size, sizeof size);
    if (size <= room) get(tail + sizeof size, out, size);
    tail_.store(tail + sizeof size + size, std::memory_order_release);
    return size <= room ? size : 0;  // a record too large for the reader is skipped
}

// [SECTION] Work thread

Lv2WorkThread::~Lv2WorkThread() {
    // Set before the release, so the thread it wakes sees the flag and leaves; requests still
    // queued are not run.
    stopping_.store(true);
    pending_.release();
    if (thread_.joinable()) thread_.join();
}

void Lv2WorkThread::add(Lv2Worker* worker) {
    std::lock_guard lock(workMutex_);
    workers_.push_back(worker);
    if (!thread_.joinable()) thread_ = std::thread([this] { threadLoop(); });
}

void Lv2WorkThread::remove(Lv2Worker* worker) {
    std::lock_guard lock(workMutex_);
    std::erase(workers_, worker);
}

void Lv2WorkThread::threadLoop() {
    std::vector<uint8_t> request(Lv2Worker::kMaxRecord);
    for (;;) {
        pending_.acquire();  // one post per queued request (those of a worker that left find nothing)
        if (stopping_.load()) return;
        // Held throughout the work call, so remove() returns only once the worker is no longer in
        // use.
        std::lock_guard lock(workMutex_);
        for (Lv2Worker* worker : workers_)
            if (worker->workOne(request)) break;
    }
}

// [SECTION] One instance's worker

Lv2Worker::Lv2Worker(Lv2WorkThread& thread) : thread_(thread) {
    schedule_.handle = this;
    schedule_.schedule_work = [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
        return static_cast<Lv2Worker*>(h)->schedule(size, data);
    };
}

Lv2Worker::~Lv2Worker() {
    if (hasWork()) thread_.remove(this);
}

void Lv2Worker::attach(const LV2_Worker_Interface* interface, LV2_Handle instance) {
    // Leaving the list first keeps the work thread from using the interface and instance while
    // they change.
    if (hasWork()) thread_.remove(this);
    interface_ = interface;
    instance_ = instance;
    if (hasWork()) thread_.add(this);
}

LV2_Worker_Status Lv2Worker::schedule(uint32_t size, const void* data) {
    if (!hasWork()) return LV2_WORKER_ERR_UNKNOWN;
    if (inRun_.load(std::memory_order_relaxed)) {
        if (size > kMaxRecord || !requests_.write(data, size)) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return LV2_WORKER_ERR_NO_SPACE;
        }
        thread_.wake();
        return LV2_WORKER_SUCCESS;
    }
    // Outside run() (instantiation, state restore) the work is done at once on this thread,
    // still one at a time with the unit's other work.
    auto respondNow = [](LV2_Worker_Respond_Handle h, uint32_t n, const void* d) {
        return static_cast<Lv2Worker*>(h)->respond(n, d);
    };
    std::lock_guard lock(thread_.workMutex());
    return interface_->work(instance_, respondNow, this, size, data);
}

LV2_Worker_Status Lv2Worker::respond(uint32_t size, const void* data) {
    // The ring takes one writer at a time, whichever thread a response comes from.
    std::lock_guard lock(respondMutex_);
    return size <= kMaxRecord && responses_.write(data, size) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

bool Lv2Worker::workOne(std::vector<uint8_t>& scratch) {
    const uint32_t size = requests_.read(scratch.data(), kMaxRecord);
    if (!size) return false;
    auto respond = [](LV2_Worker_Respond_Handle h, uint32_t n, const void* d) {
        return static_cast<Lv2Worker*>(h)->respond(n, d);
    };
    // The caller, threadLoop, already holds the work mutex.
    interface_->work(instance_, respond, this, size, scratch.data());
    return true;
}

// Real-time: reads the response ring into a buffer made beforehand. Responses and end_run are
// still in the run's context: work they schedule is queued, never done on this thread.
void Lv2Worker::endRun() {
    if (interface_) {
        if (interface_->work_response)
            while (uint32_t size = responses_.read(responseScratch_.data(), kMaxRecord))
                interface_->work_response(instance_, size, responseScratch_.data());
        if (interface_->end_run) interface_->end_run(instance_);
    }
    inRun_.store(false, std::memory_order_relaxed);
}

}  // namespace tavrel::units
