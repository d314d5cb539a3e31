/*
 * Chooses where credentials live: the Secret Service when its factory returns a store, otherwise
 * the file store under the app's data folder, and logs the chosen location.
 */
#include "platform/keychain/Keychain.h"

#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

namespace tavrel::keychain {

std::filesystem::path defaultFileKeychainFolder() { return paths::dataHome() / paths::kAppID / "keychain"; }

std::unique_ptr<Keychain> makeSystemKeychain() {
    std::unique_ptr<Keychain> keychain = makeSecretServiceKeychain();
    if (!keychain) keychain = makeFileKeychain(defaultFileKeychainFolder());
    log::line("Keychain", "credentials kept in " + keychain->location());
    return keychain;
}

}  // namespace tavrel::keychain
