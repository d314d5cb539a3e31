#pragma once
// Engine-internal: the effect records as JSON values, for records that embed them (the shared
// patch embeds the chain and the macros). Kept out of the public headers so that nlohmann's
// types stay behind the codec.
#include <string>

#include <nlohmann/json.hpp>

#include "Tavrel/engine/FXChainState.h"
#include "Tavrel/engine/FXMacro.h"

namespace tavrel {

// fxChainStateJSON throws strictjson::EncodeError; fxChainStateFromJSON throws
// strictjson::DecodeError naming the member under `path`.
nlohmann::json fxChainStateJSON(const FXChainState& state);
FXChainState fxChainStateFromJSON(const nlohmann::json& value, const std::string& path);

// Throws strictjson::EncodeError / strictjson::DecodeError (all five members are required).
nlohmann::json fxMacroJSON(const FXMacro& macro);
FXMacro fxMacroFromJSON(const nlohmann::json& value, const std::string& path);

}  // namespace tavrel
