#pragma once

#include <cstdint>
#include <memory>

namespace tavrel::notify {

namespace detail {
struct CenterState;
}

// Keeps one observer registered; removing it or destroying the token unregisters it.
class ObserverToken {
public:
    ObserverToken() = default;
    ObserverToken(ObserverToken&& other) noexcept;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ~ObserverToken();

    // After remove() returns the observer's block is not running on another thread and will
    // not run again; called from inside the block, the current run is the last. Any thread.
    void remove();
    bool active() const;

private:
    friend class NotificationCenter;
    ObserverToken(std::weak_ptr<detail::CenterState> center, std::uint64_t id) : center_(std::move(center)), id_(id) {}
    std::weak_ptr<detail::CenterState> center_;
    std::uint64_t id_ = 0;
};

}  // namespace tavrel::notify
