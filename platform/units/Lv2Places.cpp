/*
 * Keeps a JSON file of the bundles each scanned plug-in came from, and uses it to build components
 * before a whole scan has run. installedLv2ComponentsRemembered ends a scan by passing the shared
 * world's entries through encode into writeLv2Places. On a later start earlyLv2Components reads
 * them back with readLv2Places, passes over a place whose bundle has left the search path, and
 * asks the early world to adopt the others. The file is a cache: failing to read or write it costs
 * the shortcut, not the plug-ins.
 */
#include "platform/units/Lv2Places.h"

#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/codec/StrictJSON.h"
#include "platform/log/Log.h"
#include "platform/paths/AtomicFile.h"
#include "platform/paths/Paths.h"
#include "platform/units/Lv2Unit.h"

namespace tavrel::units {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxPlacesBytes = 16u << 20;  // some 700 plug-ins take about 300 kB
constexpr int kPlacesVersion = 1;

// Equal entries in the same order give equal bytes, since nlohmann's objects keep their keys
// sorted; writeLv2Places compares bytes and relies on this. missingFeature is not stored: a unit
// made early is built from the entry adopt() returns.
std::string encode(const std::vector<Lv2PluginEntry>& plugins) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : plugins) {
        const auto& d = p.record.description;
        list.push_back({{"uri", p.uri},
                        {"name", p.record.name},
                        {"manufacturerName", p.record.manufacturerName},
                        {"type", d.componentType},
                        {"subType", d.componentSubType},
                        {"manufacturer", d.componentManufacturer},
                        {"flags", d.componentFlags},
                        {"bundles", p.bundles}});
    }
    return nlohmann::json{{"version", kPlacesVersion}, {"plugins", std::move(list)}}.dump();
}

// Read as 64 bits because a code may use the top bit of its 32: 'aufx' is 1635083896, while a
// hashed sub-type can reach 4294967295. A negative or larger number throws, and readLv2Places then
// drops the whole list.
uint32_t code(const nlohmann::json& object, const char* key) {
    const int64_t v = strictjson::toInt64(object.at(key), key);
    if (v < 0 || v > int64_t(UINT32_MAX)) throw strictjson::DecodeError(std::string(key) + " is not a 32-bit code");
    return uint32_t(v);
}

// A bundle is still installed when its manifest is there and it sits in a folder of the LV2 path.
bool installedOnPath(const std::string& bundle, const std::vector<fs::path>& searchPath) {
    std::error_code error;
    if (!fs::is_regular_file(fs::path(bundle) / "manifest.ttl", error)) return false;
    // The bundle must come without a trailing slash: /usr/lib/lv2/a.lv2 has the parent
    // /usr/lib/lv2, but /usr/lib/lv2/a.lv2/ would have itself as parent. The comparison is
    // textual, so symbolic links are not resolved.
    const fs::path parent = fs::path(bundle).parent_path();
    for (const auto& dir : searchPath)
        if (dir.lexically_normal() == parent.lexically_normal()) return true;
    return false;
}

}  // namespace

// The folders lilv searches without LV2_PATH, as Debian builds it: the multiarch folder too, so a
// plug-in installed there is found early like any other.
#ifdef TAVREL_LIB_ARCH
constexpr const char* kLilvDefaultPath = "~/.lv2:/usr/lib/" TAVREL_LIB_ARCH "/lv2:/usr/lib/lv2:/usr/local/lib/lv2";
#else
constexpr const char* kLilvDefaultPath = "~/.lv2:/usr/lib/lv2:/usr/local/lib/lv2";
#endif

fs::path defaultLv2PlacesFile() { return paths::cacheHome() / paths::kAppID / "lv2-places.json"; }

std::vector<fs::path> lv2SearchPath() {
    std::vector<fs::path> out;
    const char* env = std::getenv("LV2_PATH");
    std::string path;
    // An LV2_PATH that is set but empty counts as unset.
    if (env && *env) {
        path = env;
    } else {
        path = kLilvDefaultPath;
    }
    const char* home = std::getenv("HOME");
    std::stringstream parts(path);
    for (std::string dir; std::getline(parts, dir, ':');) {
        // With HOME at /home/u, "~/.lv2/" becomes "/home/u/.lv2/" and the loop below strips the
        // last slash. A lone "/" keeps its slash, and the empty part in "a::b" adds nothing.
        if (home && (dir == "~" || dir.rfind("~/", 0) == 0)) dir = home + dir.substr(1);  // as lilv reads it
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (!dir.empty()) out.emplace_back(dir);
    }
    return out;
}

bool writeLv2Places(const fs::path& file, const std::vector<Lv2PluginEntry>& plugins) {
    const std::string bytes = encode(plugins);
    const paths::FileRead current = paths::readFileBounded(file, kMaxPlacesBytes);
    // A current file that cannot be read fails this test and is written anew.
    if (current.status == paths::ReadStatus::ok && current.bytes == bytes) return true;
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    // Both steps share one failure branch: when the folder cannot be made, its error stays in
    // place and the write is skipped.
    if (!error) error = paths::writeFileAtomically(file, bytes);
    if (error) {
        log::line("LV2", "the plug-in places were not saved to " + file.string() + ": " + error.message());
        return false;
    }
    return true;
}

std::vector<Lv2PluginEntry> readLv2Places(const fs::path& file) {
    const paths::FileRead read = paths::readFileBounded(file, kMaxPlacesBytes);
    if (read.status != paths::ReadStatus::ok) return {};  // none yet: the first scan writes it
    std::vector<Lv2PluginEntry> out;
    try {
        const nlohmann::json doc = strictjson::parseBounded(read.bytes, kMaxPlacesBytes);
        // Another version is no error: the list comes back empty without a log line, and the next
        // whole scan replaces the file.
        if (strictjson::toInt64(doc.at("version"), "version") != kPlacesVersion) return {};
        for (const auto& p : doc.at("plugins")) {
            Lv2PluginEntry e;
            e.uri = strictjson::toString(p.at("uri"), "uri");
            e.record.name = strictjson::toString(p.at("name"), "name");
            e.record.manufacturerName = strictjson::toString(p.at("manufacturerName"), "manufacturerName");
            e.record.description = {code(p, "type"), code(p, "subType"), code(p, "manufacturer"), code(p, "flags"), 0};
            for (const auto& b : p.at("bundles")) e.bundles.push_back(strictjson::toString(b, "bundles"));
            out.push_back(std::move(e));
        }
    } catch (const std::exception& e) {  // nlohmann's and ours: the file is only a shortcut
        log::line("LV2", "the plug-in places in " + file.string() + " did not decode: " + e.what());
        return {};
    }
    return out;
}

std::vector<Component> earlyLv2Components(const fs::path& placesFile,
                                          const std::vector<AudioComponentDescription>& wanted) {
    std::vector<Component> out;
    if (wanted.empty()) return out;
    const std::vector<Lv2PluginEntry> places = readLv2Places(placesFile);
    const std::vector<fs::path> searchPath = lv2SearchPath();
    Lv2World& world = Lv2World::early();
    for (const auto& want : wanted) {
        for (const auto& place : places) {
            const auto& d = place.record.description;
            if (d.componentType != want.componentType || d.componentSubType != want.componentSubType ||
                d.componentManufacturer != want.componentManufacturer)
                continue;
            // The first place with the same type, sub-type and manufacturer decides. Either break
            // gives up on this wanted plug-in without trying later places.
            if (place.bundles.empty() || !installedOnPath(place.bundles.front(), searchPath)) break;
            const std::optional<Lv2PluginEntry> entry = world.adopt(place);
            if (!entry) break;
            log::line("LV2", "found " + entry->record.name + " in " + entry->bundles.front() + " before the scan");
            Component c;
            c.record = entry->record;
            // The closure can run after this function has returned, so it owns a copy of the
            // entry. The world is captured by reference because it lives as long as the process.
            c.makeV3 = [&world, e = *entry] { return Lv2Unit::instantiate(world, e); };
            out.push_back(std::move(c));
            break;
        }
    }
    return out;
}

std::vector<Component> installedLv2ComponentsRemembered(const fs::path& placesFile) {
    Lv2World& world = Lv2World::shared();
    log::line("LV2", "catalogue scanned: " + std::to_string(world.plugins().size()) + " plug-ins");
    // The result is not needed: a failed write is logged there, and the components are returned
    // regardless.
    writeLv2Places(placesFile, world.plugins());
    return lv2Components(world);
}

}  // namespace tavrel::units
