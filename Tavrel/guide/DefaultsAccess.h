#pragma once
// What the guide reads and writes of a user-defaults store. A seam until the app's defaults
// layer is wired here; the app passes the standard store through it.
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

// A store held in memory (tests, and the app until the defaults layer is wired).
DefaultsAccess memoryDefaults(std::shared_ptr<std::map<std::string, std::string>> values);

}  // namespace tavrel
