#pragma once
// The audio half of the process's JACK client as a stream the output unit drives.
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/Stream.h"
#include "platform/jack/JackClient.h"

namespace tavrel::audio {

// Registers the audio ports on `client` and connects them; null with `error` set when the
// server refuses. The stream keeps the client open for as long as it lives.
std::unique_ptr<Stream> openJackStream(std::shared_ptr<jack::JackClient> client, const StreamRequest& request,
                                       std::string* error);

// Inputs the server offers now: every client with audio outputs, physical ones first.
std::vector<InputPort> jackInputs(const jack::JackClient& client);

}  // namespace tavrel::audio
