#include "platform/system/SharedLibrary.h"

#include <dlfcn.h>

#include <cstddef>
#include <vector>

namespace tavrel::system {

bool openSharedLibrary(std::initializer_list<const char*> sonames, std::initializer_list<SymbolBinding> symbols,
                       std::string* error) {
    std::string reasons;
    for (const char* soname : sonames) {
        // Local: the library's symbols stay out of the process's global scope.
        void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            reasons += (reasons.empty() ? "" : "; ") + std::string(why ? why : soname);
            continue;
        }
        // Every address first, so that a missing one leaves every target as it was.
        std::vector<void*> addresses;
        addresses.reserve(symbols.size());
        for (const SymbolBinding& symbol : symbols) {
            void* address = ::dlsym(handle, symbol.name());
            if (!address) {
                ::dlclose(handle);
                *error = std::string(soname) + " has no " + symbol.name();
                return false;
            }
            addresses.push_back(address);
        }
        std::size_t i = 0;
        for (const SymbolBinding& symbol : symbols) symbol.assign(addresses[i++]);
        return true;  // the handle is never closed: the bound functions live as long as the process
    }
    *error = reasons.empty() ? "no library to open" : reasons;
    return false;
}

}  // namespace tavrel::system
