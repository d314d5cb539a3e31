#pragma once
// How a file player's output is opened, for those that pass an opener along without opening
// a stream themselves (the library's preview, the face's wiring).
#include <functional>
#include <memory>
#include <string>

namespace tavrel::audio {

class Stream;

// Opens the stream a player plays into, at `fileRate` when the device takes it; the stream's
// sampleRate says what was granted. Null with `error` set when no stream opens. Main thread.
using OutputOpener = std::function<std::unique_ptr<Stream>(double fileRate, std::string* error)>;

}  // namespace tavrel::audio
