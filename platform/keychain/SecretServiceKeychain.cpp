// The Secret Service (GNOME Keyring, KWallet's bridge, KeePassXC) through libsecret, opened when
// a session bus offers the service: with libgcrypt it is three shared libraries that a start
// without one (or before the first credential) need not load.
#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/codec/UTF8.h"
#include "platform/keychain/Keychain.h"
#include "platform/log/Log.h"
#include "platform/system/SharedLibrary.h"

namespace tavrel::keychain {
namespace {

// One generic password item per (service, account), like the platform keychain's class.
const SecretSchema kSchema = {"app.quorvane.tavrel.GenericPassword",
                              SECRET_SCHEMA_NONE,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// The error's text names the D-Bus failure, never the secret.
void logError(const char* what, GError* error) {
    // Takes ownership of `error` and frees it, so a caller must not touch it afterwards. A null
    // error is accepted and logged as "unknown error".
    log::line("Keychain", std::string(what) + ": " + (error && error->message ? error->message : "unknown error"));
    if (error) g_error_free(error);
}

// The libsecret functions the store calls, bound by name.
struct SecretLibrary {
    // The first three are variadic: after the fixed arguments come attribute name and value pairs,
    // closed by a null. The compiler cannot check those, so the names and string values must match
    // kSchema.
    gboolean (*store)(const SecretSchema* schema, const gchar* collection, const gchar* label, const gchar* password,
                      GCancellable* cancellable, GError** error, ...) = nullptr;
    gchar* (*lookup)(const SecretSchema* schema, GCancellable* cancellable, GError** error, ...) = nullptr;
    gboolean (*clear)(const SecretSchema* schema, GCancellable* cancellable, GError** error, ...) = nullptr;
    void (*free)(gchar* password) = nullptr;
};

constexpr const char* kSecretLibraryFile = "libsecret-1.so.0";

// Opened once, never unloaded; null (and one log line) when it does not load. Any thread.
const SecretLibrary* secretLibrary() {
    static std::once_flag once;
    static const SecretLibrary* library = nullptr;
    // A failed load uses up the once_flag too, because the lambda returns normally: later calls
    // get null without another attempt.
    std::call_once(once, [] {
        static SecretLibrary bound;
        std::string why;
        if (!system::openSharedLibrary({kSecretLibraryFile},
                                       {{bound.store, "secret_password_store_sync"},
                                        {bound.lookup, "secret_password_lookup_sync"},
                                        {bound.clear, "secret_password_clear_sync"},
                                        {bound.free, "secret_password_free"}},
                                       &why)) {
            log::line("Keychain", "libsecret not loaded: " + why);
            return;
        }
        // Set only after the open succeeded, so callers see either null or the bound table.
        // `bound` is static, which keeps the pointer valid after the lambda returns.
        library = &bound;
    });
    return library;
}

// True when the service runs now or the bus can start it on demand. With a keyring daemon
// installed but not yet running, NameHasOwner answers false, ListActivatableNames lists the name,
// and the result is true.
bool busOffersSecretService() {
    // Without an address GLib would try to autolaunch a bus through X11.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return false;
    }
    // Blocks for at most 5000 ms per call. Errors are dropped and a null reply counts as "not
    // offered". The call consumes the floating reference of `args`, so nothing here releases it.
    auto askBus = [&](const char* method, GVariant* args) -> GVariant* {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    };
    bool offered = false;
    if (GVariant* reply = askBus("NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"))) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        offered = owned;
        g_variant_unref(reply);
    }
    if (!offered)
        if (GVariant* reply = askBus("ListActivatableNames", nullptr)) {
            GVariantIter* names = nullptr;
            g_variant_get(reply, "(as)", &names);
            const gchar* name = nullptr;
            // "&s" lends a pointer into the reply instead of copying, so names are not freed one
            // by one and the reply must stay referenced until the loop ends.
            while (g_variant_iter_loop(names, "&s", &name))
                if (std::strcmp(name, "org.freedesktop.secrets") == 0) offered = true;
            g_variant_iter_free(names);
            g_variant_unref(reply);
        }
    // GLib shares the session connection within the process; this drops only our reference.
    g_object_unref(bus);
    return offered;
}

class SecretServiceKeychain final : public Keychain {
public:
    explicit SecretServiceKeychain(const SecretLibrary& secret) : secret_(secret) {}

    bool store(const std::string& service, const std::string& account, const std::string& secret) override {
        // read() turns away anything that is not UTF-8, so such a secret would be stored but never
        // come back.
        if (!isValidUTF8(secret) || !isValidUTF8(service) || !isValidUTF8(account)) return false;
        // Only for people browsing their keyring, such as "mail (ann)"; lookups match on the two
        // attributes.
        const std::string label = service + " (" + account + ")";
        GError* error = nullptr;
        // Replaces a matching item in place: there is no moment without the old secret.
        const gboolean ok = secret_.store(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                          &error, "service", service.c_str(), "account", account.c_str(), nullptr);
        if (!ok) logError("secret service refused an item", error);
        return ok;
    }

    std::optional<std::string> read(const std::string& service, const std::string& account) override {
        GError* error = nullptr;
        gchar* secret =
            secret_.lookup(&kSchema, nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr);
        // A null result means either a failure or no such item, and only `error` tells them apart,
        // so it is tested first.
        if (error) {
            logError("secret service lookup failed", error);
            return std::nullopt;
        }
        if (!secret) return std::nullopt;
        std::string value(secret);
        // The string is libsecret's allocation and must go back through its own free function,
        // which also wipes it; hence the copy first.
        secret_.free(secret);
        // Another program may have written the item, so its bytes are checked again here.
        if (!isValidUTF8(value)) return std::nullopt;
        return value;
    }

    void remove(const std::string& service, const std::string& account) override {
        GError* error = nullptr;
        secret_.clear(&kSchema, nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr);
        // The call also returns false when nothing matched, which is no failure, so `error`
        // decides.
        if (error) logError("secret service could not remove an item", error);
    }

    std::string location() const override { return "the secret service"; }

private:
    // Refers to the static table in secretLibrary(), which outlives the store.
    const SecretLibrary& secret_;
};

}  // namespace

// Asks the bus first, so the library is loaded only when a service is offered. Either null sends
// makeSystemKeychain() to the file store.
std::unique_ptr<Keychain> makeSecretServiceKeychain() {
    if (!busOffersSecretService()) return nullptr;
    const SecretLibrary* secret = secretLibrary();
    if (!secret) return nullptr;
    return std::make_unique<SecretServiceKeychain>(*secret);
}

}  // namespace tavrel::keychain
