#pragma once
// Shared libraries opened at run time, for the ones a start that does not use them should not
// load (libcurl, libsecret, libcrypto).
//   [x] the first of several sonames that loads, its functions bound by name from a table
//   [x] failures as error texts naming the library or the missing function; no logging here
//   [ ] unloading: what opens stays loaded for the life of the process
#include <initializer_list>
#include <string>

namespace tavrel::system {

// One function to bind: its exported name and the function pointer that receives its address.
class SymbolBinding {
public:
    template <class Function>
    SymbolBinding(Function*& target, const char* name)
        : name_(name), target_(&target), assign_([](void* target, void* address) {
              *static_cast<Function**>(target) = reinterpret_cast<Function*>(address);
          }) {}

    const char* name() const { return name_; }
    void assign(void* address) const { assign_(target_, address); }

private:
    const char* name_;
    void* target_;  // a Function**
    void (*assign_)(void* target, void* address);
};

// Opens the first of `sonames` that loads, local to the caller, and binds every function of
// `symbols`. True when all are bound; the library then stays loaded for the life of the process.
// False with `error` set, and no target touched, when none of the sonames loads (the loader's
// reasons, one per soname) or the one that loaded lacks a function ("<soname> has no <name>").
// Any thread.
bool openSharedLibrary(std::initializer_list<const char*> sonames, std::initializer_list<SymbolBinding> symbols,
                       std::string* error);

}  // namespace tavrel::system
