#pragma once
// What the guide reads and writes of a user-defaults store: the three calls it makes, so tests
// can watch their order.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tavrel {

struct DefaultsAccess {
    // The text stored under a key; none when absent or not text.
    std::function<std::optional<std::string>(const std::string& key)> string;
    // Whether any value is stored under a key.
    std::function<bool(const std::string& key)> has;
    std::function<void(const std::string& key, const std::string& value)> setString;
};

namespace defaults {
class UserDefaults;
}
// The guide's view of a user-defaults store (the app passes UserDefaults::standard()).
DefaultsAccess defaultsAccess(defaults::UserDefaults& store);

// A store held in memory, for tests.
DefaultsAccess memoryDefaults(std::shared_ptr<std::map<std::string, std::string>> values);

}  // namespace tavrel
