#pragma once
// The in-app file browser that stands in for the platform's document picker: one folder at a
// time, its sub-folders and the regular files whose names end in one of the offered extensions;
// single selection; "Cancel".
//   [x] starts in the XDG music folder ($XDG_MUSIC_DIR, else user-dirs.dirs), else home
//   [x] offers regular files only (a FIFO or a device with an audio name is left out), after
//       following links; hidden names are left out
//   [x] a tap on a file picks it: onPick once with its path; Cancel calls nothing but onCancel
//   [x] a folder that cannot be read shows its error instead of entries
//   [x] choosing a folder (a "Save here" row): onPick once with the folder shown
// The model holds no ImGui; drawFileBrowser() draws it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::ui {

struct FileBrowserEntry {
    std::string name;
    bool isFolder = false;
    friend bool operator==(const FileBrowserEntry&, const FileBrowserEntry&) = default;
};

class FileBrowserModel {
public:
    // `extensions` without the dot, lower case ("wav"); compared case-insensitively.
    FileBrowserModel(std::filesystem::path start, std::vector<std::string> extensions,
                     std::function<void(const std::filesystem::path&)> onPick, std::function<void()> onCancel = {});

    // The XDG music folder when it exists, else $HOME, else "/". Any thread.
    static std::filesystem::path musicDirectory();

    const std::filesystem::path& folder() const { return folder_; }
    // Folders first, then files, each by name.
    const std::vector<FileBrowserEntry>& entries() const { return entries_; }
    const std::optional<std::string>& error() const { return error_; }
    bool isOffered(const std::string& name) const;
    // The browser picks folders: a row labelled `label` picks the folder shown.
    void offerFolderChoice(std::string label) { folderChoice_ = std::move(label); }
    const std::string& folderChoice() const { return folderChoice_; }

    // ---- Actions (main thread).
    // A folder opens; a file is picked (onPick with its path, once per browser).
    void choose(const FileBrowserEntry& entry);
    void up();
    // Picks the folder shown (onPick once with it), when the browser offers that.
    void chooseFolder();
    void cancel();
    void reload();
    bool done() const { return done_; }

private:
    std::filesystem::path folder_;
    std::vector<std::string> extensions_;
    std::function<void(const std::filesystem::path&)> onPick_;
    std::function<void()> onCancel_;
    std::vector<FileBrowserEntry> entries_;
    std::optional<std::string> error_;
    bool done_ = false;
    std::string folderChoice_;
};

// main thread, inside a sheet: the browser filling what is offered (a bar with the folder's name,
// "Cancel" and "Up", then the list, clipped to the rows on screen).
void drawFileBrowser(const char* id, FileBrowserModel& model);

}  // namespace tavrel::ui
