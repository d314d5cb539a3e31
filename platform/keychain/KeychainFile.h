#pragma once
// The file store's format, exposed for its fuzz harness and tests.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::keychain {

inline constexpr std::size_t kMaxKeychainFileBytes = 1 << 20;

struct KeychainItem {
    std::string service, account, secret;
    bool operator==(const KeychainItem&) const = default;
};

// None when the text is not exactly {"items": [{"service", "account", "secret"}…]} within bounds.
std::optional<std::vector<KeychainItem>> decodeKeychainFile(std::string_view text);
std::string encodeKeychainFile(const std::vector<KeychainItem>& items);

}  // namespace tavrel::keychain
