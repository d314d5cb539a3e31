#pragma once
// The keychain: the one place credentials live (passwords, tokens). Never in settings, logs or
// crash texts.
//   [x] Secret Service through libsecret (opened at run time) when the session bus offers one
//   [x] else a file readable only by the user: 0600, created exclusively in a 0700 folder under
//       the user's data dir, replaced whole by rename
//   [x] items are (service, account) → secret; storing replaces an item in one step, so a
//       failed store keeps the old secret
//   [ ] access groups, accessibility classes, prompts (Linux has no lock-screen states)
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tavrel::keychain {

class Keychain {
public:
    virtual ~Keychain() = default;

    // All: any thread; they block briefly (a D-Bus round trip or a small file).
    // Adds or replaces the item; false when it could not be stored (the old one is kept).
    virtual bool store(const std::string& service, const std::string& account, const std::string& secret) = 0;
    // None when there is no such item or it cannot be read.
    virtual std::optional<std::string> read(const std::string& service, const std::string& account) = 0;
    // Removes the item if there is one.
    virtual void remove(const std::string& service, const std::string& account) = 0;
    // "secret service", "file <path>": for a start-up line.
    virtual std::string location() const = 0;
};

// A store in one file under `folder`, made 0700 when missing. Tests pass a temp folder.
std::unique_ptr<Keychain> makeFileKeychain(const std::filesystem::path& folder);
// At start-up, before anything else is swept: removes the temporary files that killed writers
// left beside the file store's "secrets.json" in `folder` (each holds every secret of its day),
// whichever store is in use now. Does nothing to a folder that is missing or not only ours.
// Returns how many went. Any thread.
int sweepFileKeychain(const std::filesystem::path& folder);
// None when no Secret Service answers on the session bus.
std::unique_ptr<Keychain> makeSecretServiceKeychain();
// The Secret Service when there is one, else the file store under the user's data dir.
std::unique_ptr<Keychain> makeSystemKeychain();
// Where the file store lives for this user.
std::filesystem::path defaultFileKeychainFolder();

}  // namespace tavrel::keychain
