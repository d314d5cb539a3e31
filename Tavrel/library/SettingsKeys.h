#pragma once
// The standard store's keys that the take library writes. Stored files rely on these values;
// never change one.
namespace tavrel::keys {

inline constexpr const char* kCurrentProjectID = "tavrel.currentProjectID";

}  // namespace tavrel::keys
