#pragma once
// Where the build put the programs, pictures and scripts a test or benchmark uses, found at run time from the
// test program's own place in its build tree. The build passes each of them relative to the top
// of that tree (tavrel_build_path in cmake/TavrelHelpers.cmake): an object that held the
// checkout's absolute path would miss the compiler cache in every other clone.
#include <filesystem>
#include <string>
#include <system_error>

namespace tavrel::testing {

// The top of the build tree this program was built in: the nearest folder above it that holds
// CMakeCache.txt.
inline std::filesystem::path buildTree() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    for (fs::path dir = self.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (fs::exists(dir / "CMakeCache.txt", error)) return dir;
        if (dir == dir.root_path()) break;
    }
    return {};
}

// A path the build passed relative to the top of its tree, in full.
inline std::string inBuildTree(const char* relative) { return (buildTree() / relative).lexically_normal().string(); }

}  // namespace tavrel::testing
