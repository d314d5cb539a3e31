/*
 * Decides what the library screen shows and passes its actions on to the take store, the registry
 * and the preview player, none of which it owns. The shared list and its owners are derived from
 * the registry's entries and cached under a pair of revisions: the registry's and the model's own.
 * Actions that change what is shown bump the model's revision, and the next read rebuilds the
 * cache. The cache holds pointers into the registry, so its revision must move whenever its
 * entries do. Row texts are pure functions of their arguments.
 */
#include "Tavrel/library/LibraryViewModel.h"

#include <locale.h>
#include <time.h>

#include <algorithm>
#include <cstdio>

namespace tavrel {

const std::vector<std::string>& LibraryViewModel::importExtensions() {
    // m4a and aac are left out: libsndfile does not read them.
    static const std::vector<std::string> extensions{"wav", "aif", "aiff", "flac", "ogg", "opus", "mp3", "caf"};
    return extensions;
}

LibraryViewModel::LibraryViewModel(LibraryTakeStore& takes, LibraryRegistry& registry, LibraryPreview& player)
    : takes_(takes), registry_(registry), player_(player) {}

// ---- Events

void LibraryViewModel::appeared() {
    takes_.checkTakeFiles();
    refreshShared();
}

void LibraryViewModel::disappeared() { player_.stop(); }

// Choosing the current tab again returns early, so the selector can report its value without
// causing a reload.
void LibraryViewModel::selectTab(int tab) {
    if (tab == tab_) return;
    tab_ = tab;
    ++ownRevision_;
    if (tab == quorvane) refreshShared();
}

void LibraryViewModel::refreshShared() {
    // The reload comes first, so that the takes are reconciled against the registry as it is now.
    registry_.loadRegistry();
    takes_.reconcileSuite();
}

// ---- What the screen shows

std::optional<std::string> LibraryViewModel::takesEmptyText() const {
    if (takes_.takes().empty()) return std::string(kNoTakes);
    return std::nullopt;
}

void LibraryViewModel::rebuildShared() const {
    const std::pair<std::uint64_t, std::uint64_t> now{registry_.revision(), ownRevision_};
    // The cache key starts out empty and so equals no pair, which makes the first call build even
    // at revision zero.
    if (sharedBuiltAt_ == now) return;
    sharedBuiltAt_ = now;
    owners_.clear();
    visible_.clear();
    for (const SuiteEntry& e : registry_.entries()) {
        if (e.owner == kAppID) continue;
        // Noted before the hidden test: a hidden owner must keep its chip, or there would be no
        // way to show it again.
        owners_.push_back(e.owner);
        if (!isHidden(e.owner)) visible_.push_back(&e);
    }
    std::sort(owners_.begin(), owners_.end());
    // `unique` drops only neighbouring duplicates, hence the sort before it: b, a, b becomes a, b,
    // b and then a, b.
    owners_.erase(std::unique(owners_.begin(), owners_.end()), owners_.end());
}

const std::vector<std::string>& LibraryViewModel::owners() const {
    rebuildShared();
    return owners_;
}

const std::vector<const SuiteEntry*>& LibraryViewModel::visibleEntries() const {
    rebuildShared();
    return visible_;
}

std::optional<std::string> LibraryViewModel::sharedEmptyText() const {
    if (!visibleEntries().empty()) return std::nullopt;
    return std::string(registry_.hasContainer() ? kNothingShared : kNoContainer);
}

std::optional<std::string> LibraryViewModel::fileProblem(const TavrelTake& take) const {
    switch (takes_.takeFile(take.id)) {
        case TavrelLibrary::TakeFile::missing: return std::string(kFileMissing);
        case TavrelLibrary::TakeFile::unreadable: return std::string(kFileUnreadable);
        case TavrelLibrary::TakeFile::empty: return std::string(kFileEmpty);
        case TavrelLibrary::TakeFile::unknown:
        case TavrelLibrary::TakeFile::ok: break;
    }
    return std::nullopt;
}

// ---- Actions

void LibraryViewModel::toggleHidden(const std::string& owner) {
    // `erase` returns how many it removed, so a zero means the owner was shown and now gets
    // hidden.
    if (!hiddenApps_.erase(owner)) hiddenApps_.insert(owner);
    ++ownRevision_;
}

void LibraryViewModel::previewTake(const TavrelTake& take) {
    // The file's existence is the player's to find out (it says so in one line).
    player_.toggle(take.id, takes_.dir() / take.wavName);
}

void LibraryViewModel::previewEntry(const SuiteEntry& entry) {
    // An entry without an audio path does nothing, and a preview already running goes on.
    if (std::optional<std::filesystem::path> url = registry_.audioURL(entry)) player_.toggle(entry.id, *url);
}

void LibraryViewModel::deleteTake(const TavrelTake& take) {
    // A copy: the store removes the row the reference points into.
    const TavrelTake doomed = take;
    // Stopped first, so no preview goes on for a take that has left the list.
    if (player_.playingID() == doomed.id) player_.stop();
    takes_.deleteTake(doomed);
}

void LibraryViewModel::openImporter(std::optional<std::filesystem::path> start) {
    // Replaces any browser still open. Its callback holds `this`, which is sound because the
    // browser is a member of the model.
    importer_.emplace(start ? *start : ui::FileBrowserModel::musicDirectory(), importExtensions(),
                      [this](const std::filesystem::path& picked) { importPicked(picked); });
}

void LibraryViewModel::importPicked(const std::filesystem::path& picked) { takes_.importWAV(picked); }

// ---- Texts of a row

std::string LibraryViewModel::ownerLabel(std::string_view owner) {
    std::string label(owner);
    for (char& c : label)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return label;
}

std::vector<AppChip> LibraryViewModel::appChips(const std::vector<std::string>& apps) {
    std::vector<AppChip> chips;
    for (const std::string& app : apps) {
        if (app.empty() || app == kAppID) continue;
        // The first code point, whole: cutting a multi-byte character would draw a broken glyph.
        const std::string valid = family::validUTF8(app);
        const auto lead = static_cast<unsigned char>(valid[0]);
        // The lead byte tells the length: "é" starts with 0xC3, below 0xE0, so 2 bytes are taken.
        // This relies on the text being valid UTF-8, where a character never starts with a
        // continuation byte.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::string letter = valid.substr(0, length);
        if (length == 1 && letter[0] >= 'a' && letter[0] <= 'z') letter[0] = static_cast<char>(letter[0] - 'a' + 'A');
        chips.push_back({std::move(letter), app});
    }
    return chips;
}

std::string LibraryViewModel::metaLine(double durationSec, family::Date createdAt) {
    // One formatter for the process: LC_TIME as the environment gives it, read on first use.
    static const locale_t timeLocale = [] {
        locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        // An environment naming a locale the system lacks makes the first call fail; the C locale
        // then gives English month names.
        return l ? l : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    }();
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.1fs · ", durationSec);
    const time_t t = std::chrono::system_clock::to_time_t(createdAt);
    struct tm local {};
    char date[128] = "";
    // If the local time or the locale cannot be had, `date` stays empty and the line shows only
    // the duration, such as "12.3s · " for 12.34.
    if (localtime_r(&t, &local) && timeLocale) strftime_l(date, sizeof date, "%b %-d · %H:%M", &local, timeLocale);
    return std::string(seconds) + date;
}

}  // namespace tavrel
