#include "platform/media/MovieModule.h"

#include <dlfcn.h>

#include <cstddef>
#include <mutex>

#include "platform/log/Log.h"

namespace tavrel::media {

namespace {

// The folders the dynamic loader searches for the program's own libraries: LD_LIBRARY_PATH, the
// program's run path, the system's. Asked of the loader and tried one by one, because dlopen's
// own search depends on its caller, which a sanitizer's interceptor stands in for.
std::vector<std::string> programSearchPath() {
    std::vector<std::string> folders;
    void* program = ::dlopen(nullptr, RTLD_NOW);
    if (!program) return folders;
    Dl_serinfo size{};
    if (::dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
        auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
        *info = size;
        if (::dlinfo(program, RTLD_DI_SERINFO, info) == 0)
            for (unsigned i = 0; i < info->dls_cnt; ++i) folders.emplace_back(info->dls_serpath[i].dls_name);
    }
    ::dlclose(program);
    return folders;
}

}  // namespace

std::vector<std::string> movieModuleCandidates() {
    std::vector<std::string> candidates;
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) candidates.push_back((program.parent_path() / kMovieModuleFile).string());
    for (const std::string& folder : programSearchPath())
        candidates.push_back((std::filesystem::path(folder) / kMovieModuleFile).string());
    return candidates;
}

const MovieModule* loadMovieModuleFrom(const std::vector<std::string>& candidates, std::string* error) {
    std::string reasons;
    for (const std::string& candidate : candidates) {
        // Local: the module's FFmpeg symbols stay out of the process's global scope.
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        std::string reason;
        if (!handle) {
            const char* text = ::dlerror();
            reason = text ? text : candidate + ": not loaded";
        } else if (auto entry = reinterpret_cast<MovieModuleEntry>(::dlsym(handle, kMovieModuleEntry)); !entry) {
            reason = candidate + ": not a movie module";
        } else if (const MovieModule* module = entry(); !module || module->version != MovieModule::kVersion) {
            reason = candidate + ": a movie module from another build";
        } else {
            return module;  // stays loaded: encoders it made may outlive any caller
        }
        if (handle) ::dlclose(handle);
        reasons += (reasons.empty() ? "" : "; ") + reason;
    }
    log::line("Media", "movie module not loaded: " + (reasons.empty() ? "nowhere to look" : reasons));
    *error = std::string("Movies cannot be made: the movie encoder (") + kMovieModuleFile +
             ") is missing or broken. Reinstall the app.";
    return nullptr;
}

const MovieModule* movieModule(std::string* error) {
    static std::once_flag once;
    static const MovieModule* module = nullptr;
    static std::string failure;
    std::call_once(once, [] { module = loadMovieModuleFrom(movieModuleCandidates(), &failure); });
    if (!module) *error = failure;
    return module;
}

}  // namespace tavrel::media
