#pragma once
// How a 0…1 slider maps onto a parameter's range.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/units/Parameters.h"

namespace tavrel {

enum class ParamScale { linear, logAudio, squared };

// The scale a parameter's display flags and unit call for.
ParamScale paramScale(uint32_t flags, units::ParameterUnit unit);
// Slider position in 0…1 of `value`.
float paramPosition(ParamScale scale, float value, float min, float max);
// Parameter value at slider `position`.
float paramValue(ParamScale scale, float position, float min, float max);

// The short text a value of `unit` is shown with ("Hz", "dB"); none for a unit shown bare.
std::optional<std::string> parameterUnitLabel(units::ParameterUnit unit);

}  // namespace tavrel
