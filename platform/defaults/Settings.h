#pragma once
// Settings: the one way the app's code reads and writes a settings store. Screen models,
// subsystems and the kit take a `Settings&` (or a `Settings*` where the store may be missing,
// like the App Group suite) and never name a file or a process-wide store; `AppServices` hands
// them the real stores, tests a `MemorySettings`.
//   [x] the store's calls: object, write or remove, synchronize, everything at once
//   [x] typed reads with the same coercions as the file store (DefaultsCoercion.h), so a test's
//       store in memory reads exactly like the real one
//   [x] string arrays and text-to-text maps, read and written
//   [x] UserDefaults implements it over its JSON file; MemorySettings in memory
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/DefaultsValue.h"

namespace tavrel::defaults {

class Settings {
public:
    virtual ~Settings() = default;

    // Any thread, all of them.
    virtual std::optional<DefaultsValue> object(const std::string& key) = 0;
    // None removes the key. A value the file could not hold (NaN, infinity, text that is not
    // UTF-8) is refused, reported, and nothing changes.
    virtual void setObject(const std::string& key, std::optional<DefaultsValue> value) = 0;
    // Writes what is still pending; true when nothing is left unwritten.
    virtual bool synchronize() = 0;
    virtual DefaultsDictionary dictionaryRepresentation() = 0;
    // Read-modify-write of one key that no other writer of the store (thread or process) can
    // interleave with: `change` gets the key's current value (none: absent), edits it in place
    // (none removes the key) and returns whether to store it. True when the change was stored;
    // false when `change` declined, the value was refused, or the write failed (reported).
    // `change` runs under the store's locks: it may write other stores, never this one.
    using Change = std::function<bool(std::optional<DefaultsValue>& value)>;
    // The default reads and writes through object() and setObject(), atomic for nobody; the
    // stores override it.
    virtual bool update(const std::string& key, const Change& change);
    // Where the values live, for log lines ("<file>", "memory").
    virtual std::string location() const = 0;

    // Takes a job and runs it later, on any thread (the app: its settings writer queue).
    using WriteScheduler = std::function<void(std::function<void()> job)>;
    // From now on a write is not made before setObject returns: the first change after a write
    // hands `schedule` one job, which writes every change made until it runs, so a burst of
    // changes costs one write. synchronize() still writes at once. Stores with nothing to write
    // (in memory) ignore it. Call it once, before the store is shared between threads.
    virtual void deferWrites(WriteScheduler schedule) { (void)schedule; }

    void set(const std::string& key, DefaultsValue value) { setObject(key, std::move(value)); }
    void removeObject(const std::string& key) { setObject(key, std::nullopt); }

    // Typed reads: the coercions of DefaultsCoercion.h applied to object(key).
    virtual bool boolForKey(const std::string& key);
    virtual std::int64_t integerForKey(const std::string& key);
    virtual double doubleForKey(const std::string& key);
    virtual float floatForKey(const std::string& key);
    virtual std::optional<std::string> stringForKey(const std::string& key);
    virtual std::optional<Data> dataForKey(const std::string& key);
    virtual std::optional<std::vector<std::string>> stringArrayForKey(const std::string& key);
    virtual std::optional<DefaultsArray> arrayForKey(const std::string& key);
    virtual std::optional<DefaultsDictionary> dictionaryForKey(const std::string& key);
    // A dictionary whose values are all texts; none when absent, not a dictionary, or when any
    // single value is not a text (a partly readable map is not trusted).
    virtual std::optional<std::map<std::string, std::string>> stringMapForKey(const std::string& key);

    // Typed writes of the two collection kinds the stores keep.
    void setStringArray(const std::string& key, const std::vector<std::string>& strings);
    void setStringMap(const std::string& key, const std::map<std::string, std::string>& map);
};

// A store held in memory (tests). It refuses what the file store refuses, so a test cannot
// pass a value the app could never have stored. Any thread.
class MemorySettings : public Settings {
public:
    MemorySettings() = default;
    explicit MemorySettings(DefaultsDictionary values) : values_(std::move(values)) {}

    std::optional<DefaultsValue> object(const std::string& key) override;
    void setObject(const std::string& key, std::optional<DefaultsValue> value) override;
    bool update(const std::string& key, const Change& change) override;
    bool synchronize() override { return true; }
    DefaultsDictionary dictionaryRepresentation() override;
    std::string location() const override { return "memory"; }

private:
    std::mutex mutex_;
    DefaultsDictionary values_;  // guarded by mutex_
};

}  // namespace tavrel::defaults
