/*
 * Reads and writes a fixed set of audio settings across two stores, a shared suite and the app's
 * own. The suite is opened anew for each operation through openSuite_, so it may be missing on one
 * call and present on the next. Typed reads go through storeHolding to choose one store and then
 * let it convert the value, while set writes to both so the app's own copy can answer when the
 * suite cannot.
 */
#include "Tavrel/family/SharedSettings.h"

#include "Tavrel/family/QuorVaneShared.h"

namespace tavrel {

SuiteOpener fixedSuite(std::shared_ptr<defaults::Settings> suite) {
    // The lambda owns a reference to the suite, so the suite lives at least as long as the opener
    // and its copies.
    return [suite = std::move(suite)] {
        if (!suite) QuorVaneShared::warn("UserDefaults::suite() returned nothing");
        return suite;
    };
}

std::string_view SharedSettings::text(Key key) {
    switch (key) {
        case Key::inputDeviceUID: return "input.deviceUID";
        case Key::inputGain: return "input.gain";
        case Key::monitorOn: return "monitor.on";
        case Key::bufferFrames: return "buffer.frames";
        case Key::thresholdDB: return "threshold.db";
        case Key::preRollSec: return "preRoll.sec";
        case Key::postRollSec: return "postRoll.sec";
        case Key::locationStamp: return "location.stamp";
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // when a new key lacks a text.
    return {};
}

std::optional<SharedSettings::Key> SharedSettings::key(std::string_view text) {
    // Searches allKeys, so a key left out of that array is never found here even if text() knows
    // it.
    for (const Key key : allKeys)
        if (SharedSettings::text(key) == text) return key;
    return std::nullopt;
}

SharedSettings::SharedSettings(defaults::Settings& standard, SuiteOpener openSuite)
    : standard_(standard), openSuite_(std::move(openSuite)) {}

std::optional<std::string> SharedSettings::string(Key key) {
    const std::string name(text(key));
    if (const auto suite = openSuite_())
        if (auto value = suite->stringForKey(name)) return value;
    return standard_.stringForKey(name);
}

defaults::Settings* SharedSettings::storeHolding(Key key, std::shared_ptr<defaults::Settings>& suite) {
    const std::string name(text(key));
    // Handed back through the parameter so that the raw pointer returned below stays valid while
    // the caller reads from it.
    suite = openSuite_();
    // Presence is of any object: a value of another kind goes through the store's coercion.
    if (suite && suite->object(name)) return suite.get();
    if (standard_.object(name)) return &standard_;
    return nullptr;
}

float SharedSettings::floatValue(Key key, float defaultValue) {
    std::shared_ptr<defaults::Settings> suite;
    defaults::Settings* store = storeHolding(key, suite);
    return store ? store->floatForKey(std::string(text(key))) : defaultValue;
}

std::int64_t SharedSettings::integerValue(Key key, std::int64_t defaultValue) {
    std::shared_ptr<defaults::Settings> suite;
    defaults::Settings* store = storeHolding(key, suite);
    return store ? store->integerForKey(std::string(text(key))) : defaultValue;
}

bool SharedSettings::boolValue(Key key, bool defaultValue) {
    std::shared_ptr<defaults::Settings> suite;
    defaults::Settings* store = storeHolding(key, suite);
    return store ? store->boolForKey(std::string(text(key))) : defaultValue;
}

void SharedSettings::set(std::optional<defaults::DefaultsValue> value, Key key) {
    const std::string name(text(key));
    // The suite gets a copy because the value is moved into the standard store on the next line;
    // the order cannot be swapped as written.
    if (const auto suite = openSuite_()) suite->setObject(name, value);
    standard_.setObject(name, std::move(value));
}

}  // namespace tavrel
