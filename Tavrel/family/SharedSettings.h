#pragma once
// The family's shared audio settings ("input.gain", "buffer.frames", …), kept in the App Group's
// suite so that every app of the family sees them, and mirrored in the app's own store.
//   [x] reads: the suite first, the standard store when the suite is missing or lacks the key
//   [x] typed reads with the stores' coercions; the default only when neither store has the key
//   [x] writes (and removals) reach both stores
//   [x] a missing suite is warned about on every call, and the standard store carries on alone
// Built by AppServices; holds no values of its own.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults/Settings.h"

namespace tavrel {

// Opens the family suite for one operation; null (after its warning line) when it cannot.
using SuiteOpener = std::function<std::shared_ptr<defaults::Settings>()>;
// An opener for a suite that was opened once (null: unavailable), warning on each use when null.
SuiteOpener fixedSuite(std::shared_ptr<defaults::Settings> suite);

class SharedSettings {
public:
    enum class Key {
        inputDeviceUID,
        inputGain,
        monitorOn,
        bufferFrames,
        thresholdDB,
        preRollSec,
        postRollSec,
        locationStamp
    };
    static constexpr std::array<Key, 8> allKeys = {Key::inputDeviceUID, Key::inputGain,    Key::monitorOn,
                                                   Key::bufferFrames,   Key::thresholdDB,  Key::preRollSec,
                                                   Key::postRollSec,    Key::locationStamp};
    static std::string_view text(Key key);
    // Exactly one of the key texts (case counts); none for anything else.
    static std::optional<Key> key(std::string_view text);

    SharedSettings(defaults::Settings& standard, SuiteOpener openSuite);

    // Any thread, all of them (the stores are).
    std::optional<std::string> string(Key key);
    float floatValue(Key key, float defaultValue);
    std::int64_t integerValue(Key key, std::int64_t defaultValue);
    bool boolValue(Key key, bool defaultValue);
    // None removes the key from both stores.
    void set(std::optional<defaults::DefaultsValue> value, Key key);

private:
    // The store whose typed read answers for `key`: the suite when it holds any object there, else
    // the standard store when it does; null: neither, so the default stands.
    defaults::Settings* storeHolding(Key key, std::shared_ptr<defaults::Settings>& suite);

    defaults::Settings& standard_;
    SuiteOpener openSuite_;
};

}  // namespace tavrel
