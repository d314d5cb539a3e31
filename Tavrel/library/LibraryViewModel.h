#pragma once
// The library screen's model: the takes (COLLECTIONS), the loops the family's other apps shared
// (QUORVANE) and the import of an audio file (FOLDERS), previews one at a time, deleting a take,
// hiding a sibling app's loops. No ImGui: LibraryView draws it and calls its actions. Main thread.
// [SECTION] What the screen needs of the stores
// [SECTION] The model
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Tavrel/family/QuorVaneShared.h"
#include "Tavrel/library/PreviewPlayer.h"
#include "Tavrel/library/TavrelLibrary.h"
#include "platform/ui/FileBrowser.h"

namespace tavrel {

// ---- [SECTION] What the screen needs of the stores (main thread)

class LibraryTakeStore {
public:
    virtual ~LibraryTakeStore() = default;
    virtual const std::vector<TavrelTake>& takes() const = 0;
    virtual std::filesystem::path dir() const = 0;
    virtual void deleteTake(const TavrelTake& take) = 0;
    virtual void importWAV(const std::filesystem::path& picked) = 0;
    virtual void reconcileSuite() = 0;
    virtual std::uint64_t revision() const = 0;
    // What the last look at the take's file found, and a new look at every take's file.
    virtual TavrelLibrary::TakeFile takeFile(const family::UUID&) const { return TavrelLibrary::TakeFile::unknown; }
    virtual void checkTakeFiles() {}
};

class LibraryRegistry {
public:
    virtual ~LibraryRegistry() = default;
    virtual const std::vector<SuiteEntry>& entries() const = 0;
    virtual bool hasContainer() const = 0;
    virtual void loadRegistry() = 0;
    virtual std::optional<std::filesystem::path> audioURL(const SuiteEntry& entry) const = 0;
    virtual std::uint64_t revision() const = 0;
};

// The app's take library as the screen sees it.
class TavrelLibraryTakes final : public LibraryTakeStore {
public:
    explicit TavrelLibraryTakes(TavrelLibrary& library) : library_(library) {}
    const std::vector<TavrelTake>& takes() const override { return library_.takes(); }
    std::filesystem::path dir() const override { return library_.dir(); }
    void deleteTake(const TavrelTake& take) override { library_.deleteTake(take); }
    void importWAV(const std::filesystem::path& picked) override { library_.importWAV(picked); }
    void reconcileSuite() override { library_.reconcileSuite(); }
    std::uint64_t revision() const override { return library_.revision(); }
    TavrelLibrary::TakeFile takeFile(const family::UUID& id) const override { return library_.takeFile(id); }
    void checkTakeFiles() override { library_.checkTakeFiles(); }

private:
    TavrelLibrary& library_;
};

// The family registry as the screen sees it.
class QuorVaneRegistry final : public LibraryRegistry {
public:
    explicit QuorVaneRegistry(QuorVaneShared& registry) : registry_(registry) {}
    const std::vector<SuiteEntry>& entries() const override { return registry_.entries(); }
    bool hasContainer() const override { return registry_.container().has_value(); }
    void loadRegistry() override { registry_.loadRegistry(); }
    std::optional<std::filesystem::path> audioURL(const SuiteEntry& entry) const override {
        return registry_.audioURL(entry);
    }
    std::uint64_t revision() const override { return registry_.revision(); }

private:
    QuorVaneShared& registry_;
};

// ---- [SECTION] The model

// One app letter chip of a shared row.
struct AppChip {
    std::string letter;  // the id's first character, upper-cased when ASCII
    std::string app;     // whose accent fills it
    friend bool operator==(const AppChip&, const AppChip&) = default;
};

class LibraryViewModel {
public:
    static constexpr std::string_view kAppID = "tavrel";
    enum Tab : int { collections = 0, quorvane = 1, folders = 2 };
    static constexpr const char* kNoTakes = "No takes yet — record a loop and SAVE it.";
    static constexpr const char* kNoContainer = "Shared rail unavailable — the App Group isn't registered.";
    static constexpr const char* kNothingShared = "Nothing shared from the other apps yet.";
    static constexpr const char* kImportHint = "Imported files land in COLLECTIONS and register into the shared rail.";
    // What the import browser offers: what libsndfile reads.
    static const std::vector<std::string>& importExtensions();

    // Each must outlive the model. The model starts on COLLECTIONS with every owner shown.
    LibraryViewModel(LibraryTakeStore& takes, LibraryRegistry& registry, LibraryPreview& player);

    static constexpr const char* kFileMissing = "FILE MISSING";
    static constexpr const char* kFileUnreadable = "FILE UNREADABLE";
    static constexpr const char* kFileEmpty = "FILE HOLDS NO AUDIO";

    // ---- Events.
    // The takes' files looked at, the registry reloaded, then the takes reconciled with it.
    void appeared();
    void disappeared();  // no preview outlives the screen
    // A change of tab; choosing QUORVANE reloads the registry each time it is chosen.
    void selectTab(int tab);

    // ---- What the screen shows.
    int tab() const { return tab_; }
    const std::vector<TavrelTake>& takes() const { return takes_.takes(); }
    std::optional<std::string> takesEmptyText() const;
    // Owners other than "tavrel", without duplicates, sorted; no chip bar when empty.
    const std::vector<std::string>& owners() const;
    bool isHidden(const std::string& owner) const { return hiddenApps_.count(owner) != 0; }
    // The shared list: entries neither ours nor hidden, in the registry's order.
    const std::vector<const SuiteEntry*>& visibleEntries() const;
    std::optional<std::string> sharedEmptyText() const;
    bool isPlaying(const family::UUID& id) const { return player_.playingID() == id; }
    // What is wrong with the take's file, for its row; none while it is fine or not looked at yet.
    std::optional<std::string> fileProblem(const TavrelTake& take) const;
    // The import sheet's item: a browser while the sheet shows.
    std::optional<ui::FileBrowserModel>& importer() { return importer_; }

    // ---- Actions.
    void toggleHidden(const std::string& owner);
    void previewTake(const TavrelTake& take);
    void previewEntry(const SuiteEntry& entry);
    void deleteTake(const TavrelTake& take);  // a full swipe: no confirmation
    // IMPORT WAV: a browser at the music folder (or `start`), offering importExtensions().
    void openImporter(std::optional<std::filesystem::path> start = std::nullopt);
    void importerClosed() { importer_.reset(); }
    // The picked file goes to the store's import; the tab stays.
    void importPicked(const std::filesystem::path& picked);

    // ---- Texts of a row (pure).
    // The owner chip's face: the id upper-cased (ASCII letters only, so UTF-8 stays whole).
    static std::string ownerLabel(std::string_view owner);
    // One chip per id other than "tavrel" and "", in order.
    static std::vector<AppChip> appChips(const std::vector<std::string>& apps);
    // "12.3s · Mar 5 · 09:07": month names under LC_TIME, the time in the local zone.
    static std::string metaLine(double durationSec, family::Date createdAt);

private:
    void refreshShared();
    void rebuildShared() const;

    LibraryTakeStore& takes_;
    LibraryRegistry& registry_;
    LibraryPreview& player_;
    int tab_ = collections;
    std::optional<ui::FileBrowserModel> importer_;
    std::set<std::string> hiddenApps_;
    std::uint64_t ownRevision_ = 0;

    // The shared rail, rebuilt only when the registry or the hidden owners changed, not per frame.
    mutable std::optional<std::pair<std::uint64_t, std::uint64_t>> sharedBuiltAt_;
    mutable std::vector<std::string> owners_;
    mutable std::vector<const SuiteEntry*> visible_;
};

}  // namespace tavrel
