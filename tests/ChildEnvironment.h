#pragma once
// The environment of an app binary a test or benchmark starts: the parent's own, with the app's
// settings and data folders under `home` and `set` ("NAME=value") added. What the parent had
// under a name given here is left out, and with `dropAllXDG` every XDG_ variable of the parent,
// so no folder of the user's own can leak in.
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace tavrel::testing {

class ChildEnvironment {
public:
    ChildEnvironment(const std::filesystem::path& home, std::vector<std::string> set, bool dropAllXDG = false) {
        set.insert(set.begin(),
                   {"XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_DATA_HOME=" + (home / "data").string()});
        auto replaced = [&](const std::string& entry) {
            if (dropAllXDG && entry.rfind("XDG_", 0) == 0) return true;
            for (const std::string& s : set)
                if (entry.compare(0, s.find('=') + 1, s, 0, s.find('=') + 1) == 0) return true;
            return false;
        };
        for (char** e = environ; *e; ++e)
            if (!replaced(*e)) entries_.emplace_back(*e);
        entries_.insert(entries_.end(), set.begin(), set.end());
        for (std::string& e : entries_) pointers_.push_back(e.data());
        pointers_.push_back(nullptr);
    }
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    // For posix_spawn: valid while this object lives.
    char* const* envp() const { return pointers_.data(); }
    const std::vector<std::string>& entries() const { return entries_; }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

}  // namespace tavrel::testing
