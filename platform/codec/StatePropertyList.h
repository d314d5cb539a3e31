#pragma once
// A plug-in's full state dictionary (text keys to byte strings) as a property list: written as
// a binary property list, version 1.0; read from a binary or XML property list that may come
// from another process, so it is bounded and checked for its flat shape before the parser
// sees it.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel {

using StateDictionary = std::map<std::string, std::string>;

constexpr size_t kMaxStatePropertyListBytes = 1u << 20;

// Nothing when a key holds a NUL byte or the result would exceed the bound.
std::optional<std::string> encodeStatePropertyList(const StateDictionary& state);
// Nothing unless `bytes` is a property list within the bound whose root is a dictionary of
// text keys to data or text values (nested containers and other value types are refused).
std::optional<StateDictionary> decodeStatePropertyList(std::string_view bytes);

}  // namespace tavrel
