#pragma once
// Files an LV2 state document refers to. A state can arrive from another process (inside a
// shared effect patch), so before it is restored every file it names must lie inside the
// folders where the plug-in keeps its files (its bundle).
//   [x] file: URIs (absolute paths as lilv writes them), after prefixes and the base are applied
//   [x] literals typed atom:Path; relative ones are refused (they would resolve against the
//       process's working folder)
//   [x] ".." and symbolic links resolved before the comparison
//   [x] file: URIs decoded here, not by serd, whose parser reads past a cut-off "%" escape
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::units {

// The path a file: URI names ("file:///a%20b" is "/a b"), for this machine only (an empty host or
// "localhost"). None when it is not such a URI, has a query or fragment, or holds an escape that
// is cut off, not hexadecimal or a NUL.
std::optional<std::string> fileURIPath(std::string_view uri);

// The first file the Turtle state document `state` names outside every one of `roots`; none
// when all lie inside. A document that does not parse is reported as "<unreadable>", a file URI
// that does not decode as its own text.
std::optional<std::string> lv2StateFileOutside(std::string_view state, const std::vector<std::filesystem::path>& roots);

}  // namespace tavrel::units
