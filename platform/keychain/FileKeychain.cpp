// The file store: {"items": [{"service", "account", "secret"}, …]} in "secrets.json".
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/codec/StrictJSON.h"
#include "platform/codec/UTF8.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainFile.h"
#include "platform/log/Log.h"
#include "platform/paths/AtomicFile.h"

namespace tavrel::keychain {

// [SECTION] the file's format
// [SECTION] the store

std::optional<std::vector<KeychainItem>> decodeKeychainFile(std::string_view text) {
    return strictjson::catchAt<strictjson::DecodeError>(nullptr, [&] {
        const nlohmann::json document = strictjson::parseBounded(text, kMaxKeychainFileBytes);
        if (!document.is_object()) throw strictjson::DecodeError("top level: expected an object");
        const nlohmann::json& items = strictjson::ObjectReader(document, "").required("items");
        if (!items.is_array()) throw strictjson::DecodeError("items: expected an array");
        std::vector<KeychainItem> out;
        for (size_t i = 0; i < items.size(); ++i) {
            const std::string path = "items[" + std::to_string(i) + "]";
            if (!items[i].is_object()) throw strictjson::DecodeError(path + ": expected an object");
            strictjson::ObjectReader item(items[i], path);
            out.push_back({item.requireString("service"), item.requireString("account"), item.requireString("secret")});
        }
        return out;
    });
}

std::string encodeKeychainFile(const std::vector<KeychainItem>& items) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items)
        list.push_back({{"service", item.service}, {"account", item.account}, {"secret", item.secret}});
    return strictjson::dump({{"items", std::move(list)}});
}

namespace {

// flock on the folder (made 0700 when missing and `create`); -1 for a folder others could read,
// one that is not ours, or one that is missing. Closing the descriptor drops the lock.
int lockKeychainFolder(const std::filesystem::path& folder, bool create) {
    if (create) {
        std::error_code ignored;
        std::filesystem::create_directories(folder.parent_path(), ignored);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            log::line("Keychain", "cannot make " + folder.string() + ": " + std::strerror(errno));
            return -1;
        }
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 && !create) return -1;  // nothing to sweep
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        log::line("Keychain", "refusing " + folder.string() + ": not a folder only this user can open");
        return -1;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) {
            ::close(fd);
            return -1;
        }
    return fd;
}

class FileKeychain final : public Keychain {
public:
    explicit FileKeychain(std::filesystem::path folder) : folder_(std::move(folder)), file_(folder_ / "secrets.json") {}

    bool store(const std::string& service, const std::string& account, const std::string& secret) override {
        // The file holds text; a secret that is not UTF-8 could not come back as it went in.
        if (!isValidUTF8(secret) || !isValidUTF8(service) || !isValidUTF8(account)) return false;
        std::lock_guard lock(mutex_);
        FolderLock folder = lockFolder();
        if (!folder) return false;
        std::optional<std::vector<KeychainItem>> items = load(true);
        if (!items) return false;
        auto it = find(*items, service, account);
        if (it != items->end())
            it->secret = secret;
        else
            items->push_back({service, account, secret});
        return save(*items);
    }

    std::optional<std::string> read(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex_);
        FolderLock folder = lockFolder();
        if (!folder) return std::nullopt;
        std::optional<std::vector<KeychainItem>> items = load(false);
        if (!items) return std::nullopt;
        auto it = find(*items, service, account);
        if (it == items->end()) return std::nullopt;
        return it->secret;
    }

    void remove(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex_);
        FolderLock folder = lockFolder();
        if (!folder) return;
        std::optional<std::vector<KeychainItem>> items = load(false);
        if (!items) return;
        auto it = find(*items, service, account);
        if (it == items->end()) return;
        items->erase(it);
        save(*items);
    }

    std::string location() const override { return "file " + file_.string(); }

private:
    // Holds flock on the folder so two processes do not interleave read-modify-write.
    struct FolderLock {
        int fd = -1;
        explicit operator bool() const { return fd >= 0; }
        FolderLock() = default;
        explicit FolderLock(int f) : fd(f) {}
        FolderLock(FolderLock&& o) noexcept : fd(o.fd) { o.fd = -1; }
        ~FolderLock() {
            if (fd >= 0) ::close(fd);  // closing releases the lock
        }
    };

    static std::vector<KeychainItem>::iterator find(std::vector<KeychainItem>& items, const std::string& service,
                                                    const std::string& account) {
        return std::find_if(items.begin(), items.end(),
                            [&](const KeychainItem& i) { return i.service == service && i.account == account; });
    }

    FolderLock lockFolder() {
        const int fd = lockKeychainFolder(folder_, true);
        return fd >= 0 ? FolderLock(fd) : FolderLock();
    }

    // The items on disk; none when they cannot be read. A file that does not decode is set aside
    // (never overwritten) when `forWriting`, and the store starts empty.
    std::optional<std::vector<KeychainItem>> load(bool forWriting) {
        paths::FileRead read = paths::readFileBounded(file_, kMaxKeychainFileBytes);
        if (read.status == paths::ReadStatus::missing) return std::vector<KeychainItem>{};
        if (read.status == paths::ReadStatus::ok)
            if (auto items = decodeKeychainFile(read.bytes)) return items;
        if (read.status == paths::ReadStatus::failed) {
            log::line("Keychain", "cannot read " + file_.string() + ": " + read.error.message());
            return std::nullopt;
        }
        if (!forWriting) {
            log::line("Keychain", file_.string() + " cannot be decoded; it is kept as it is");
            return std::nullopt;
        }
        const auto stamp = std::chrono::system_clock::now().time_since_epoch() / std::chrono::seconds(1);
        const std::filesystem::path aside = file_.string() + ".unreadable-" + std::to_string(stamp);
        if (::rename(file_.c_str(), aside.c_str()) != 0) return std::nullopt;
        log::line("Keychain", file_.string() + " could not be decoded; kept aside as " + aside.string());
        return std::vector<KeychainItem>{};
    }

    bool save(const std::vector<KeychainItem>& items) {
        // Created 0600 with O_EXCL beside the file and renamed over it: never chmod-ed, never half written.
        const std::error_code error = paths::writeFileAtomically(file_, encodeKeychainFile(items), 0600);
        if (error) log::line("Keychain", "cannot write " + file_.string() + ": " + error.message());
        return !error;
    }

    const std::filesystem::path folder_;
    const std::filesystem::path file_;
    std::mutex mutex_;  // one read-modify-write at a time in this process
};

}  // namespace

int sweepFileKeychain(const std::filesystem::path& folder) {
    const int fd = lockKeychainFolder(folder, false);
    if (fd < 0) return 0;
    // Under the folder's lock no store is halfway: a temp left is a killed writer's, every
    // secret it held included.
    const int removed = paths::sweepStaleTemporaries(folder / "secrets.json");
    ::close(fd);
    return removed;
}

std::unique_ptr<Keychain> makeFileKeychain(const std::filesystem::path& folder) {
    return std::make_unique<FileKeychain>(folder);
}

}  // namespace tavrel::keychain
