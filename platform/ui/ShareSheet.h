#pragma once
// The in-app share sheet: what stands in for the platform's activity view around one file.
//   [x] Open: the desktop's opener (xdg-open) with the file, as one argument, never a shell
//   [x] Show in folder: the opener with the file's folder
//   [x] Copy path: the file's path on the clipboard (SDL_SetClipboardText in the app)
//   [x] Save a copy…: a folder from the in-app file browser; the copy is written to a temporary
//       file beside the destination and renamed over it; an existing file is replaced only after
//       the user confirms, and a failed copy leaves it as it was
//   [ ] the platform's list of apps and services: Linux has no such registry
// The model holds no ImGui; drawShareSheet() draws it. Main thread only.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/ui/FileBrowser.h"
#include "platform/ui/Spawn.h"

namespace tavrel::ui {

// Copies `source` to `destination` through a temporary file beside it, flushed and renamed over
// it. Returns an error message, or none; on an error the destination is as it was. Any thread.
std::optional<std::string> copyFileReplacing(const std::filesystem::path& source,
                                             const std::filesystem::path& destination);

// Puts `text` on the desktop's clipboard (SDL's); false when it could not. main thread.
bool setClipboardText(const std::string& text);

class ShareSheetModel {
public:
    struct Services {
        Spawner spawn;                                         // none: systemSpawner()
        std::function<bool(const std::string&)> setClipboard;  // none: SDL's clipboard
        std::filesystem::path browseStart;                     // where Save a copy… starts; empty: home
        std::string opener = "xdg-open";
    };
    ShareSheetModel(std::filesystem::path file, Services services);

    const std::filesystem::path& file() const { return file_; }

    // ---- The rows.
    void open();
    void showInFolder();
    void copyPath();
    // Presents the folder browser; choosing a folder saves there (or asks to replace).
    void saveACopy();

    // The folder browser while Save a copy… is choosing; reset once it picked or cancelled.
    std::optional<FileBrowserModel>& browser() { return browser_; }
    // After the browser drew: once it picked or cancelled it goes, and a picked folder is saved into.
    void settleBrowser();
    // Save a copy… into `folder`: copies at once, or raises the replace question when the
    // folder already holds a file of that name.
    void saveInto(const std::filesystem::path& folder);
    // The replace question: up while a file of the same name waits for the user's answer.
    bool* replaceQuestion() { return &replaceAsked_; }
    const std::filesystem::path& pendingDestination() const { return pending_; }
    void confirmReplace();
    void declineReplace();

    // The last action's outcome, shown under the rows; empty before any.
    const std::string& message() const { return message_; }
    bool messageIsError() const { return messageIsError_; }
    // Open or Show in folder ran: an outside program may still read the file after this sheet
    // is gone, so its owner keeps it.
    bool handedOutside() const { return handedOutside_; }

private:
    void report(std::string text, bool error);
    void copyTo(const std::filesystem::path& destination);

    std::filesystem::path file_;
    Services services_;
    std::optional<FileBrowserModel> browser_;
    std::optional<std::filesystem::path> chosenFolder_;  // set by the browser's pick, used after it
    bool replaceAsked_ = false;
    std::filesystem::path pending_;
    std::string message_;
    bool messageIsError_ = false;
    bool handedOutside_ = false;
};

// main thread, inside a sheet: the file's name, the four rows, the outcome line; the folder
// browser and the replace question when they are up.
void drawShareSheet(const char* id, ShareSheetModel& model);

}  // namespace tavrel::ui
