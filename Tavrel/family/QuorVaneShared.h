#pragma once
// The family's App Group: its container and suite lookups, and the registry of published loops
// with their staged WAV files ("registry.json" and "audio/<ID>.wav" at the container's root).
//   [x] lookups that hold no state and warn once per failed call
//   [x] the registry read bounded and strictly; a file that fails to read blocks every write
//       until a later read succeeds, and is never moved or overwritten
//   [x] reload, edit and write under flock on "registry.json.lock" (Tavrel processes; sibling
//       apps rely on the atomic replace alone)
//   [x] staging as a whole-or-nothing copy, renewed when the source's size or time differs
//   [x] names read from the file become paths only as single components; only "<ID>.wav" is
//       ever removed
//   [x] at start-up, under the registry lock: the temporaries killed writers left beside
//       "registry.json" and the staged files go; staged audio no entry names goes when the
//       caller proves it its own (a sibling may be between staging and writing its entry)
// One store per process, built by AppServices; nothing here is a process-wide instance.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Tavrel/family/SuiteEntry.h"
#include "platform/defaults/Settings.h"

namespace tavrel {

class QuorVaneShared {
public:
    static constexpr std::string_view kGroupID = "group.app.quorvane.shared";
    static constexpr std::size_t kMaxRegistryBytes = 8u << 20;
    // Staged copies are WAV files of at most 4 GiB.
    static constexpr std::uint64_t kMaxStagedBytes = 4ull << 30;

    // ---- [SECTION] Container and suite lookups (any thread; nothing is kept between calls) ----
    static std::optional<std::filesystem::path> containerURL();
    // The folder `name` inside the container, made if needed (a failure to make it is silent).
    static std::optional<std::filesystem::path> subdirectory(std::string_view name);
    static std::shared_ptr<defaults::Settings> suiteDefaults();
    // "[QuorVaneShared] ⚠️ <what> for '<group>' — …".
    static void warn(std::string_view what);
    // Whether the group is usable, said in one line either way.
    static bool checkGroup(std::string_view label);

    // ---- [SECTION] Registry store (main thread unless said otherwise) ----
    enum class LoadStatus {
        ok,
        missing,      // no file: the registry is empty
        undecodable,  // not a complete registry: kept as it is, writes blocked
        tooLarge,     // over kMaxRegistryBytes: likewise
        unreadable,   // cannot be opened or read: likewise
        noContainer,
    };

    // Looks the container up and loads the registry.
    QuorVaneShared();
    virtual ~QuorVaneShared() = default;
    QuorVaneShared(const QuorVaneShared&) = delete;
    QuorVaneShared& operator=(const QuorVaneShared&) = delete;

    // Fixed at construction; none when the App Group did not resolve. Any thread.
    const std::optional<std::filesystem::path>& container() const { return container_; }
    // As last loaded or edited, in the store's order.
    const std::vector<SuiteEntry>& entries() const { return entries_; }
    void setEntries(std::vector<SuiteEntry> entries);
    // Goes up by one at every change of entries(), so a view can tell when to redraw.
    std::uint64_t revision() const { return revision_; }

    // ok and missing replace entries() with the file's content (newest first) and lift a block;
    // the others keep entries() and block writes.
    LoadStatus loadRegistry();
    // Writes entries() newest first; false (nothing written) without a container, while blocked,
    // or when encoding or writing fails.
    bool saveRegistry();
    bool writesBlocked() const { return blocked_; }
    // Reload, edit, write, under the registry lock: `edit` changes the freshly loaded entries and
    // returns whether there is anything to write. False when the load failed (nothing is edited
    // or written), when `edit` returned false, or when the write failed.
    bool editRegistry(const std::function<bool(std::vector<SuiteEntry>&)>& edit);

    // Copies `source` to "audio/<ID>.wav" unless a copy with the source's size and modification
    // time is there (or always, with `replace`). The staged name, or none without a container or
    // when the copy failed (said in one line). Any thread; touches no entries. Virtual for tests.
    virtual std::optional<std::string> stageAudio(const std::filesystem::path& source, const family::UUID& id,
                                                  bool replace);
    // The entry's staged file; none without a container or when its wavName is not a single name.
    std::optional<std::filesystem::path> audioURL(const SuiteEntry& entry) const;
    // Withdraws `app` from the entry; an entry no app holds goes, then its staged "<ID>.wav".
    void releaseEntry(const family::UUID& id, std::string_view app);

    // Under the registry lock: removes the staged "<ID>.wav" of each of `ours` that no entry
    // names (a publish killed between staging and its entry). Nothing when the registry does not
    // read. Returns how many went.
    int removeUnnamedAudio(const std::set<family::UUID>& ours);

    static std::string stagedName(const family::UUID& id) { return id.upperString() + ".wav"; }
    // The id of a name stagedName() gives; none for any other name.
    static std::optional<family::UUID> idOfStagedName(std::string_view name);

private:
    void sweepTemporaries();  // constructor, with a container
    std::filesystem::path registryFile() const { return *container_ / "registry.json"; }
    void changed() { ++revision_; }

    std::optional<std::filesystem::path> container_;
    std::vector<SuiteEntry> entries_;
    std::uint64_t revision_ = 0;
    bool blocked_ = false;        // set by a failed load, cleared by a good one
    bool blockReported_ = false;  // one line per blocked spell
};

}  // namespace tavrel
