// Runs under with_keyring.sh: a private session bus and an unlocked gnome-keyring.
#include <gtest/gtest.h>

#include "platform/keychain/Keychain.h"
#include "platform/log/Log.h"

using namespace tavrel;

TEST(SecretService, StoresReplacesReadsAndRemovesItemsByServiceAndAccount) {
    // Holds what is logged from here on, so that the skip message for a refused store can show it.
    log::Capture console;
    std::unique_ptr<keychain::Keychain> store = keychain::makeSecretServiceKeychain();
    if (!store) GTEST_SKIP() << "no Secret Service on the session bus (dbus-run-session or gnome-keyring missing)";
    // The first write doubles as the check that the keyring is usable: a refusal here skips the
    // test, while a later one fails it.
    if (!store->store("app.quorvane.social", "alice.bsky", "first"))
        GTEST_SKIP() << "the Secret Service refused to store (keyring locked): " << console.text();
    ASSERT_TRUE(store->store("app.quorvane.social", "bob.bsky", "second"));
    // Same service and account as the first item, so "first" must give way to "replaced" and bob's
    // item must stay.
    ASSERT_TRUE(store->store("app.quorvane.social", "alice.bsky", "replaced"));
    EXPECT_TRUE(store->read("app.quorvane.social", "alice.bsky") == "replaced");
    EXPECT_TRUE(store->read("app.quorvane.social", "bob.bsky") == "second");
    // The account exists, but under another service: it must not match alone.
    EXPECT_FALSE(store->read("app.quorvane.other", "alice.bsky"));
    store->remove("app.quorvane.social", "alice.bsky");
    EXPECT_FALSE(store->read("app.quorvane.social", "alice.bsky"));
    EXPECT_TRUE(store->read("app.quorvane.social", "bob.bsky") == "second");
    // The system choice takes the Secret Service when the bus offers one.
    EXPECT_EQ(keychain::makeSystemKeychain()->location(), "the secret service");
}
