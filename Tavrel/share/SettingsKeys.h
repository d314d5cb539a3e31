#pragma once
// The standard store's keys that the share sheets write. Stored files rely on these values;
// never change one.
namespace tavrel::keys {

inline constexpr const char* kWaveExportOrientation = "tavrel.waveExport.orientation";
inline constexpr const char* kWaveExportRepeats = "tavrel.waveExport.repeats";

}  // namespace tavrel::keys
