/*
 * Asks its sources in turn, and each of the first two can only switch reduced motion on: an app
 * setting of false still falls through to GNOME, whose answer is inverted because it says whether
 * animations run.
 */
#include "Tavrel/guide/ReduceMotion.h"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>

namespace tavrel {

std::optional<bool> gnomeAnimationsEnabled() {
    // g_settings_new() aborts on a schema that is not installed, so look it up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return std::nullopt;
    std::optional<bool> enabled;
    // Reading a key the schema lacks aborts the process too, so an older schema without it gives
    // none.
    if (g_settings_schema_has_key(schema, "enable-animations")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        enabled = g_settings_get_boolean(settings, "enable-animations") != FALSE;
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return enabled;
}

bool readReduceMotion(std::optional<bool> appSetting) {
    if (const char* env = std::getenv("TAVREL_REDUCE_MOTION"); env && std::strcmp(env, "1") == 0) return true;
    if (appSetting && *appSetting) return true;
    if (const std::optional<bool> animations = gnomeAnimationsEnabled()) return !*animations;
    return false;
}

}  // namespace tavrel
