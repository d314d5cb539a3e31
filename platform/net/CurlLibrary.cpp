#include "platform/net/CurlLibrary.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <type_traits>

#include "platform/log/Log.h"

namespace tavrel::net {

const CurlLibrary* openCurlLibrary(const char* file, std::string* error) {
    auto fail = [&](const std::string& why) -> const CurlLibrary* {
        log::line("Net", "libcurl not loaded: " + why);
        *error = "libcurl could not be loaded";
        return nullptr;
    };
    void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = ::dlerror();
        return fail(text ? text : file);
    }
    auto library = std::make_unique<CurlLibrary>();
    bool complete = true;
    std::string missing;
    auto bind = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
        if (!function && complete) {
            complete = false;
            missing = name;
        }
    };
    bind(library->globalInit, "curl_global_init");
    bind(library->easyInit, "curl_easy_init");
    bind(library->easySetopt, "curl_easy_setopt");
    bind(library->easyPerform, "curl_easy_perform");
    bind(library->easyGetinfo, "curl_easy_getinfo");
    bind(library->easyCleanup, "curl_easy_cleanup");
    bind(library->easyStrerror, "curl_easy_strerror");
    bind(library->slistAppend, "curl_slist_append");
    bind(library->slistFreeAll, "curl_slist_free_all");
    bind(library->url, "curl_url");
    bind(library->urlSet, "curl_url_set");
    bind(library->urlGet, "curl_url_get");
    bind(library->urlCleanup, "curl_url_cleanup");
    bind(library->freeMemory, "curl_free");
    if (!complete) {
        ::dlclose(handle);
        return fail(std::string(file) + " has no " + missing);
    }
    if (const CURLcode rc = library->globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        const std::string why = library->easyStrerror(rc);
        return fail(std::string(file) + " did not start: " + why);  // stays loaded: it may have started threads
    }
    return library.release();  // lives as long as the process, as the library does
}

const CurlLibrary* curlLibrary(std::string* error) {
    static std::once_flag once;
    static const CurlLibrary* library = nullptr;
    static std::string failure;
    std::call_once(once, [] { library = openCurlLibrary(kCurlLibraryFile, &failure); });
    if (!library) *error = failure;
    return library;
}

}  // namespace tavrel::net
