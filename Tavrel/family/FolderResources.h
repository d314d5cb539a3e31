#pragma once
// What the folder browser asks of a file beyond its name: its kind and, for a file kept by a cloud
// drive, where its bytes are. On Linux no folder is cloud-backed: every file is local and no
// download can be started; tests supply cloud states through a double.
#include <filesystem>
#include <optional>

namespace tavrel::family {

enum class DownloadingStatus { current, downloaded, notDownloaded };

// Each value may be absent.
struct ResourceValues {
    std::optional<bool> isDirectory{};
    std::optional<bool> isRegularFile{};  // false for FIFOs, devices and sockets
    std::optional<bool> isUbiquitousItem{};
    std::optional<DownloadingStatus> downloadingStatus{};
    std::optional<bool> isDownloading{};
};

class FileResources {
public:
    virtual ~FileResources() = default;
    // None when the item cannot be examined. Any thread.
    virtual std::optional<ResourceValues> values(const std::filesystem::path& item) const = 0;
    // Whether the system accepted a request to fetch a cloud item. Any thread.
    virtual bool startDownloading(const std::filesystem::path& item) const = 0;
};

// The Linux file system: kinds from stat (links followed), nothing ubiquitous, no downloads.
class LocalFileResources final : public FileResources {
public:
    std::optional<ResourceValues> values(const std::filesystem::path& item) const override;
    bool startDownloading(const std::filesystem::path&) const override { return false; }
};

}  // namespace tavrel::family
