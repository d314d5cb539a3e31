#pragma once
// The output of one shell command, for the end-to-end tests that check files with outside tools.
#include <cstdio>
#include <string>

namespace tavrel::testing {

// The command's standard output, trimmed of its last newlines.
inline std::string shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace tavrel::testing
