#pragma once
// libcurl, opened the first time a request goes out: with its TLS, HTTP/2, SSH, LDAP and
// Kerberos libraries it is about two dozen shared libraries, which an app start that sends
// nothing should not load. Only this folder sees this header.
#include <curl/curl.h>

#include <string>

namespace tavrel::net {

// The libcurl functions the client calls, bound by name from the shared library.
struct CurlLibrary {
    CURLcode (*globalInit)(long flags) = nullptr;
    CURL* (*easyInit)() = nullptr;
    CURLcode (*easySetopt)(CURL* handle, CURLoption option, ...) = nullptr;
    CURLcode (*easyPerform)(CURL* handle) = nullptr;
    CURLcode (*easyGetinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
    void (*easyCleanup)(CURL* handle) = nullptr;
    const char* (*easyStrerror)(CURLcode code) = nullptr;
    curl_slist* (*slistAppend)(curl_slist* list, const char* text) = nullptr;
    void (*slistFreeAll)(curl_slist* list) = nullptr;
    CURLU* (*url)() = nullptr;
    CURLUcode (*urlSet)(CURLU* handle, CURLUPart part, const char* text, unsigned int flags) = nullptr;
    CURLUcode (*urlGet)(const CURLU* handle, CURLUPart part, char** text, unsigned int flags) = nullptr;
    void (*urlCleanup)(CURLU* handle) = nullptr;
    void (*freeMemory)(void* p) = nullptr;
};

// The soname the dynamic loader finds libcurl by.
inline constexpr const char* kCurlLibraryFile = "libcurl.so.4";

// `file` opened and every function bound, then curl_global_init; null with `error` set (and one
// log line) when it does not load or lacks a function. Never unloaded. Any thread.
const CurlLibrary* openCurlLibrary(const char* file, std::string* error);

// libcurl from kCurlLibraryFile, opened once; later calls repeat the first outcome. Any thread.
const CurlLibrary* curlLibrary(std::string* error);

}  // namespace tavrel::net
