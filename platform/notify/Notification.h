#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace tavrel::notify {

using NotificationValue = std::variant<bool, std::int64_t, double, std::string>;
using UserInfo = std::map<std::string, NotificationValue>;

// One posted notification: its name, the object that posted it (compared by address only,
// never dereferenced) and a small map of extra values.
struct Notification {
    std::string name;
    const void* object = nullptr;
    UserInfo userInfo;
};

}  // namespace tavrel::notify
