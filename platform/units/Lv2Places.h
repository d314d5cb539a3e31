#pragma once
// Where each LV2 plug-in was found by the last whole scan, kept in a small file so that a saved
// chain's plug-ins load from their own bundles at start-up, long before the whole catalogue has
// been scanned (seconds with hundreds installed).
//
// [x] written after each whole scan, only when it changed (temp file, fsync, rename)
// [x] an entry is used only while its bundle is still installed on the LV2 path
// [x] the bundles loaded into a world of their own, which lives for the process like the
//     catalogue's: the units made from it use it for their whole life
#include <filesystem>
#include <vector>

#include "platform/units/ComponentManager.h"
#include "platform/units/Lv2Catalog.h"

namespace tavrel::units {

// "$XDG_CACHE_HOME/app.quorvane.tavrel/lv2-places.json" (~/.cache when unset).
std::filesystem::path defaultLv2PlacesFile();

// any thread. Writes the scanned plug-ins' codes, names, URIs and bundles; false on failure
// (logged). Nothing is written when the file already holds the same.
bool writeLv2Places(const std::filesystem::path& file, const std::vector<Lv2PluginEntry>& plugins);
// any thread. What the file holds; empty when it is missing or does not decode (logged).
std::vector<Lv2PluginEntry> readLv2Places(const std::filesystem::path& file);

// The directories LV2_PATH names, else lilv's default ones.
std::vector<std::filesystem::path> lv2SearchPath();

// Runs on the component worker: the plug-ins among `wanted` that the places file names and
// whose bundle is still installed on the LV2 path, loaded from their bundles alone into the
// process's early world. What is not found is left to the whole scan.
std::vector<Component> earlyLv2Components(const std::filesystem::path& placesFile,
                                          const std::vector<AudioComponentDescription>& wanted);

// The whole scan of Lv2World::shared(), then the places file written from it.
std::vector<Component> installedLv2ComponentsRemembered(const std::filesystem::path& placesFile);

}  // namespace tavrel::units
