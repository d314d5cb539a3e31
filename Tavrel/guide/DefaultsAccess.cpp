/*
 * Binds the three store calls to closures over one of two backings. The user-defaults version
 * captures its store by reference, so that store must outlive the returned value, while the
 * in-memory version shares ownership of its map, so whoever kept the pointer sees each write.
 */
#include "Tavrel/guide/DefaultsAccess.h"

#include "platform/defaults/UserDefaults.h"

namespace tavrel {

DefaultsAccess defaultsAccess(defaults::UserDefaults& store) {
    return {
        [&store](const std::string& key) { return store.stringForKey(key); },
        [&store](const std::string& key) { return store.object(key).has_value(); },
        [&store](const std::string& key, const std::string& value) { store.set(key, value); },
    };
}

DefaultsAccess memoryDefaults(std::shared_ptr<std::map<std::string, std::string>> values) {
    return {
        [values](const std::string& key) -> std::optional<std::string> {
            auto it = values->find(key);
            if (it == values->end()) return std::nullopt;
            return it->second;
        },
        [values](const std::string& key) { return values->contains(key); },
        [values](const std::string& key, const std::string& value) { (*values)[key] = value; },
    };
}

}  // namespace tavrel
