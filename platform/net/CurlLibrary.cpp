/*
 * Loads libcurl at run time, fills a table of its functions and runs its global initialisation
 * before handing the table out. curlLibrary does this once per process through openCurlLibrary and
 * keeps the outcome, success or failure, for all later callers. The detailed reason for a failure
 * goes to the log, while the caller gets a fixed message.
 */
#include "platform/net/CurlLibrary.h"

#include <memory>
#include <mutex>

#include "platform/log/Log.h"
#include "platform/system/SharedLibrary.h"

namespace tavrel::net {

// `error` must point to a string, as a failure writes to it unchecked. Each call loads and
// initialises anew; the sharing is in curlLibrary.
const CurlLibrary* openCurlLibrary(const char* file, std::string* error) {
    auto fail = [&](const std::string& why) -> const CurlLibrary* {
        log::line("Net", "libcurl not loaded: " + why);
        *error = "libcurl could not be loaded";
        return nullptr;
    };
    auto library = std::make_unique<CurlLibrary>();
    CurlLibrary& c = *library;
    std::string unloaded;
    // Binding comes first because globalInit and easyStrerror are themselves called through the
    // table.
    if (!system::openSharedLibrary({file},
                                   {{c.globalInit, "curl_global_init"},
                                    {c.easyInit, "curl_easy_init"},
                                    {c.easySetopt, "curl_easy_setopt"},
                                    {c.easyPerform, "curl_easy_perform"},
                                    {c.easyGetinfo, "curl_easy_getinfo"},
                                    {c.easyCleanup, "curl_easy_cleanup"},
                                    {c.easyStrerror, "curl_easy_strerror"},
                                    {c.slistAppend, "curl_slist_append"},
                                    {c.slistFreeAll, "curl_slist_free_all"},
                                    {c.url, "curl_url"},
                                    {c.urlSet, "curl_url_set"},
                                    {c.urlGet, "curl_url_get"},
                                    {c.urlCleanup, "curl_url_cleanup"},
                                    {c.freeMemory, "curl_free"}},
                                   &unloaded))
        return fail(unloaded);
    if (const CURLcode rc = c.globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        const std::string why = c.easyStrerror(rc);
        return fail(std::string(file) + " did not start: " + why);  // stays loaded: it may have started threads
    }
    return library.release();  // lives as long as the process, as the library does
}

const CurlLibrary* curlLibrary(std::string* error) {
    static std::once_flag once;
    static const CurlLibrary* library = nullptr;
    static std::string failure;
    // Concurrent first callers wait here until the load finishes, so the statics can then be read
    // without a lock. A failed load is not retried.
    std::call_once(once, [] { library = openCurlLibrary(kCurlLibraryFile, &failure); });
    // `error` is written only on failure and left untouched otherwise.
    if (!library) *error = failure;
    return library;
}

}  // namespace tavrel::net
