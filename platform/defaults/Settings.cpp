/*
 * Implements the typed reads and writes once on top of object() and setObject(), which each store
 * supplies, and also the store that keeps its values in memory. A typed read fetches a copy of the
 * value and passes it to a coercion; a typed write wraps its argument in a DefaultsValue and goes
 * through set(). The memory store guards its map with one mutex and tests a value before it
 * changes the map.
 */
#include "platform/defaults/Settings.h"

#include "platform/defaults/DefaultsCoercion.h"
#include "platform/log/Log.h"

namespace tavrel::defaults {

namespace {
// The copy lives in this frame while coerce reads it through a pointer, so coerce must return its
// result by value. An absent key becomes nullptr, which the coercions turn into their fallback.
template <typename Coerce>
auto coerced(Settings& store, const std::string& key, Coerce coerce) {
    const std::optional<DefaultsValue> value = store.object(key);
    return coerce(value ? &*value : nullptr);
}
}  // namespace

bool Settings::boolForKey(const std::string& key) { return coerced(*this, key, coerceToBool); }
std::int64_t Settings::integerForKey(const std::string& key) { return coerced(*this, key, coerceToInteger); }
double Settings::doubleForKey(const std::string& key) { return coerced(*this, key, coerceToDouble); }
float Settings::floatForKey(const std::string& key) { return static_cast<float>(doubleForKey(key)); }
std::optional<std::string> Settings::stringForKey(const std::string& key) {
    return coerced(*this, key, coerceToString);
}
std::optional<Data> Settings::dataForKey(const std::string& key) { return coerced(*this, key, coerceToData); }
std::optional<std::vector<std::string>> Settings::stringArrayForKey(const std::string& key) {
    return coerced(*this, key, coerceToStringArray);
}
std::optional<DefaultsArray> Settings::arrayForKey(const std::string& key) {
    return coerced(*this, key, coerceToArray);
}
std::optional<DefaultsDictionary> Settings::dictionaryForKey(const std::string& key) {
    return coerced(*this, key, coerceToDictionary);
}

std::optional<std::map<std::string, std::string>> Settings::stringMapForKey(const std::string& key) {
    return coerced(*this, key, coerceToStringMap);
}

void Settings::setStringArray(const std::string& key, const std::vector<std::string>& strings) {
    set(key, DefaultsValue(strings));
}

void Settings::setStringMap(const std::string& key, const std::map<std::string, std::string>& map) {
    DefaultsDictionary values;
    for (const auto& [k, v] : map) values.emplace(k, v);
    set(key, std::move(values));
}

std::optional<DefaultsValue> MemorySettings::object(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void MemorySettings::setObject(const std::string& key, std::optional<DefaultsValue> value) {
    // A key that is not UTF-8 is refused even for a removal. The test needs only the arguments, so
    // it runs before the lock is taken.
    if ((value && !value->isStorable()) || !isValidUTF8(key) || (value && !value->hasOnlyUTF8Text())) {
        log::line("Defaults", "refusing a value the file store could not hold under \"" + key + "\" in memory");
        return;
    }
    std::lock_guard lock(mutex_);
    if (value)
        values_.insert_or_assign(key, std::move(*value));
    else
        values_.erase(key);
}

bool Settings::update(const std::string& key, const Change& change) {
    std::optional<DefaultsValue> value = object(key);
    if (!change(value)) return false;
    setObject(key, value);
    // setObject returns no result, so the value is read back: if 5 was changed to NaN and refused,
    // the store still holds 5 and this gives false.
    return object(key) == value;
}

bool MemorySettings::update(const std::string& key, const Change& change) {
    // Held from read to write, so no other thread's write comes between. The mutex is not
    // recursive: change must not call this store, even to read.
    std::lock_guard lock(mutex_);
    std::optional<DefaultsValue> value;
    if (const auto it = values_.find(key); it != values_.end()) value = it->second;
    if (!change(value)) return false;
    if ((value && !value->isStorable()) || !isValidUTF8(key) || (value && !value->hasOnlyUTF8Text())) {
        log::line("Defaults", "refusing a value the file store could not hold under \"" + key + "\" in memory");
        return false;
    }
    if (value)
        values_.insert_or_assign(key, std::move(*value));
    else
        values_.erase(key);
    return true;
}

DefaultsDictionary MemorySettings::dictionaryRepresentation() {
    std::lock_guard lock(mutex_);
    return values_;
}

}  // namespace tavrel::defaults
