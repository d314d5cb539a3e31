/*
 * Gives a test real files in a private place: a TempRoot redirects the program's paths to a new
 * temporary folder and undoes that when it goes, and readAll and writeAll act on files there.
 * Build it before anything that looks up a path.
 */
#pragma once
// A private paths root for one test, with helpers to read and write files in it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/paths/Paths.h"

namespace tavrel::testing {

struct TempRoot {
    std::filesystem::path path;
    TempRoot() {
        // A writable array, because mkdtemp replaces the X's in place.
        char name[] = "/tmp/tavrel-family-XXXXXX";
        path = ::mkdtemp(name);
        paths::setRootForTesting(path);
    }
    ~TempRoot() {
        paths::setRootForTesting({});
        // With an error code remove_all reports failure instead of throwing, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path container() const { return path / "data/quorvane/group.app.quorvane.shared"; }
};

inline std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened reads as an empty string.
    out << in.rdbuf();
    return out.str();
}

inline void writeAll(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace tavrel::testing
