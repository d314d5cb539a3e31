/*
 * Lists one folder at a time and draws it as a bar above a scrolling list, ending in a single pick
 * or cancel. The model reads the disk in reload(), which runs at construction and after each move
 * to another folder, so drawing works from the stored entries. Each frame the draw helpers report
 * taps as return values, and the model's actions run after the helper that saw the tap has
 * returned. Once done_ is set, later picks, moves and cancels do nothing.
 */
#include "platform/ui/FileBrowser.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include <imgui.h>

#include "platform/paths/AtomicFile.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/UiContext.h"

namespace tavrel::ui {

namespace {

std::string lower(std::string s) {
    // The cast matters: std::tolower is undefined for negative values, which the bytes of a UTF-8
    // name can be where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::filesystem::path homeDirectory() {
    const char* home = std::getenv("HOME");
    return home && *home ? std::filesystem::path(home) : std::filesystem::path("/");
}

// XDG_MUSIC_DIR="$HOME/Music" from user-dirs.dirs, with $HOME expanded.
std::optional<std::filesystem::path> userDirsMusic() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME counts as unset, which leads to .config under the home directory.
    const std::filesystem::path file =
        (config && *config ? std::filesystem::path(config) : homeDirectory() / ".config") / "user-dirs.dirs";
    // A small file another program writes: bounded, and a FIFO in its place is not waited on.
    std::istringstream in(paths::readFileBounded(file, 64 << 10).bytes);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_MUSIC_DIR=";
        // rfind from position 0 is a prefix test, so commented-out or indented lines are passed
        // over.
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // With HOME=/home/ann, "$HOME/Music" loses its first five characters and becomes
        // /home/ann/Music.
        if (value.rfind("$HOME", 0) == 0) value = homeDirectory().string() + value.substr(5);
        // A relative or empty value is not accepted; the search goes on to later lines and the
        // first absolute path wins.
        if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
    }
    return std::nullopt;
}

bool isDirectory(const std::filesystem::path& p) {
    std::error_code ec;
    // The error_code overload makes a missing or unreadable path answer false instead of throwing.
    return std::filesystem::is_directory(p, ec);
}

}  // namespace

FileBrowserModel::FileBrowserModel(std::filesystem::path start, std::vector<std::string> extensions,
                                   std::function<void(const std::filesystem::path&)> onPick,
                                   std::function<void()> onCancel)
    : folder_(std::move(start)), onPick_(std::move(onPick)), onCancel_(std::move(onCancel)) {
    // Stored in lower case because isOffered() lowers just the name's extension before comparing.
    for (std::string& e : extensions) extensions_.push_back(lower(std::move(e)));
    reload();
}

std::filesystem::path FileBrowserModel::musicDirectory() {
    // Each candidate must exist as a directory, so a stale setting falls through to the next
    // source.
    if (const char* env = std::getenv("XDG_MUSIC_DIR"); env && *env && isDirectory(env)) return env;
    if (auto music = userDirsMusic(); music && isDirectory(*music)) return *music;
    return homeDirectory();
}

bool FileBrowserModel::isOffered(const std::string& name) const {
    const std::string ext = lower(std::filesystem::path(name).extension().string());
    // extension() keeps the dot: "Take.WAV" gives ".wav" and is compared as "wav", while "take"
    // gives an empty string and "take." a lone dot, both refused here.
    if (ext.size() < 2) return false;
    return std::find(extensions_.begin(), extensions_.end(), ext.substr(1)) != extensions_.end();
}

void FileBrowserModel::reload() {
    // Old entries and error go first, so a folder that fails to open shows its error with an empty
    // list.
    entries_.clear();
    error_.reset();
    std::error_code ec;
    std::filesystem::directory_iterator it(folder_, ec), end;
    if (ec) {
        error_ = "Cannot read \"" + folder_.string() + "\": " + ec.message();
        return;
    }
    // increment(ec) reports failure without throwing; a listing that breaks off midway keeps the
    // entries read so far.
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        // stat follows links: a link to a folder is a folder, a link to a FIFO is no file.
        struct stat st {};
        // A dangling link fails here and is left out, as is an entry deleted since the directory
        // was read.
        if (::stat(it->path().c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            entries_.push_back({name, true});
        else if (S_ISREG(st.st_mode) && isOffered(name))
            entries_.push_back({name, false});
    }
    // Names compare byte by byte, so "Zoo" sorts before "alpha".
    std::sort(entries_.begin(), entries_.end(), [](const FileBrowserEntry& a, const FileBrowserEntry& b) {
        if (a.isFolder != b.isFolder) return a.isFolder;
        return a.name < b.name;
    });
}

void FileBrowserModel::choose(const FileBrowserEntry& entry) {
    if (done_) return;
    if (entry.isFolder) {
        // The name is used before reload(), which clears entries_; `entry` may refer to an element
        // of that list.
        folder_ /= entry.name;
        reload();
        return;
    }
    // Set before the callback, so a cancel() or second choose() made from inside onPick_ returns
    // at once.
    done_ = true;
    if (onPick_) onPick_(folder_ / entry.name);
}

void FileBrowserModel::chooseFolder() {
    // A folder whose listing failed cannot be picked, and neither can one when no label was
    // offered.
    if (done_ || folderChoice_.empty() || error_) return;
    done_ = true;
    if (onPick_) onPick_(folder_);
}

void FileBrowserModel::up() {
    // The root needs its own test because the parent of "/" is "/" again; a relative path of one
    // part has no parent and stops too.
    if (done_ || !folder_.has_parent_path() || folder_ == folder_.root_path()) return;
    folder_ = folder_.parent_path();
    reload();
}

void FileBrowserModel::cancel() {
    if (done_) return;
    done_ = true;
    if (onCancel_) onCancel_();
}

// ---- Drawing

namespace {

constexpr float kBar = 44.0f, kRow = 40.0f;

struct BarTaps {
    bool cancel = false, up = false;
};

// The bar: Cancel leading, the folder's name centred, Up trailing.
BarTaps drawBar(const FileBrowserModel& m, ImDrawList* dl, const PresenterStyle& style, float width) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const Rect cancel{origin.x, origin.y, 88, kBar};
    const Rect upButton{origin.x + width - 64, origin.y, 64, kBar};
    const DragTap cancelTap = current().dragTapBehavior(ImGui::GetID("cancel"), cancel);
    const DragTap upTap = current().dragTapBehavior(ImGui::GetID("up"), upButton);
    drawText(dl, style.body, ImVec2(cancel.x + 12, cancel.y + 13), style.accent.packed(), "Cancel");
    drawText(dl, style.body, ImVec2(upButton.x + 16, upButton.y + 13), style.accent.packed(), "Up");
    // The root has an empty filename, so its whole path serves as the title.
    const std::string title = m.folder().filename().empty() ? m.folder().string() : m.folder().filename().string();
    const ImVec2 ts = measureText(style.title, title.c_str());
    // The title is centred on the full bar, not on the gap between the buttons, so a long one is
    // cut at their edges. At width 400 the visible span runs from 88 to 336.
    dl->PushClipRect(ImVec2(cancel.x + cancel.w, origin.y), ImVec2(upButton.x, origin.y + kBar), true);
    drawText(dl, style.title, ImVec2(origin.x + (width - ts.x) * 0.5f, origin.y + (kBar - ts.y) * 0.5f),
             style.text.packed(), title);
    dl->PopClipRect();
    // Draw-list output does not advance ImGui's cursor; this reserves the bar's height so what
    // follows starts below it.
    ImGui::Dummy(ImVec2(width, kBar));
    return {cancelTap.releasedInside, upTap.releasedInside};
}

// The row that picks the folder itself; true when it was tapped.
bool drawFolderChoice(const FileBrowserModel& m, ImDrawList* dl, const PresenterStyle& style, float width) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const Rect choose{p.x, p.y, width, kRow};
    const DragTap tap = current().dragTapBehavior(ImGui::GetID("chooseFolder"), choose);
    dl->AddRectFilled(choose.min(), choose.max(), style.accent.opacity(tap.pressed ? 0.3f : 0.16f).packed(), 6.0f);
    const ImVec2 ls = measureText(style.body, m.folderChoice().c_str());
    drawText(dl, style.body, ImVec2(p.x + (width - ls.x) * 0.5f, p.y + (kRow - ls.y) * 0.5f), style.accent.packed(),
             m.folderChoice());
    // The extra 6 pixels leave a gap between this row and the list.
    ImGui::Dummy(ImVec2(width, kRow + 6));
    return tap.tapped && tap.releasedInside;
}

void drawDimText(const PresenterStyle& style, const std::string& line, bool wrapped) {
    ImGui::PushStyleColor(ImGuiCol_Text, style.dim.packed());
    // A wrap position of 0 wraps at the content region's right edge. The push and the pop must
    // stay under the same condition.
    if (wrapped) ImGui::PushTextWrapPos(0);
    text(line);
    if (wrapped) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// One row of the list; true when it was tapped.
bool drawEntry(const FileBrowserEntry& e, const PresenterStyle& style) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const Rect row{p.x, p.y, w, kRow};
    // The same "row" label serves every entry; the index pushed by drawEntries() keeps the ids
    // apart.
    const DragTap tap = current().dragTapBehavior(ImGui::GetID("row"), row);
    // Fetched here because rows sit in the child window, whose own draw list clips and scrolls
    // with it.
    ImDrawList* rl = ImGui::GetWindowDrawList();
    if (tap.pressed) rl->AddRectFilled(row.min(), row.max(), style.card.packed());
    const std::string label = e.isFolder ? e.name + "/" : e.name;
    drawText(rl, style.body, ImVec2(p.x + 12, p.y + 11), (e.isFolder ? style.accent : style.text).packed(), label);
    rl->AddLine(ImVec2(p.x, p.y + kRow - 0.5f), ImVec2(p.x + w, p.y + kRow - 0.5f), style.dim.opacity(0.15f).packed());
    ImGui::Dummy(ImVec2(w, kRow));
    return tap.tapped && tap.releasedInside;
}

// The folder's entries, only the rows on screen drawn; the one tapped, if any.
std::optional<FileBrowserEntry> drawEntries(const FileBrowserModel& m, const PresenterStyle& style) {
    ImGui::BeginChild("files", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
    // A copy: choosing a folder replaces the model's list mid-loop.
    const std::vector<FileBrowserEntry> entries = m.entries();
    std::optional<FileBrowserEntry> chosen;
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(entries.size()), kRow);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const FileBrowserEntry& e = entries[static_cast<std::size_t>(i)];
            ImGui::PushID(i);
            // Kept as a copy, since `entries` ends with this function while the caller still needs
            // the choice.
            if (drawEntry(e, style)) chosen = e;
            ImGui::PopID();
        }
    }
    // A browser that picks folders does not show this message, as an empty folder is a valid
    // choice there.
    if (entries.empty() && m.folderChoice().empty()) drawDimText(style, "No audio files here.", false);
    // EndChild() must be called whatever BeginChild() returned, or ImGui's window stack is left
    // unbalanced.
    ImGui::EndChild();
    return chosen;
}

// The steps after the bar; whatever they do to the model happens last.
void drawFolder(FileBrowserModel& m, ImDrawList* dl, const PresenterStyle& style, float width) {
    if (!m.folderChoice().empty() && !m.error() && drawFolderChoice(m, dl, style, width)) {
        // The list is skipped for this frame, so nothing reads the model after onPick_ has run.
        m.chooseFolder();
        return;
    }
    if (m.error()) {
        drawDimText(style, *m.error(), true);
        return;
    }
    // By now the child window is closed and its ids popped, so a callback or reload cannot disturb
    // the list being drawn.
    if (const std::optional<FileBrowserEntry> chosen = drawEntries(m, style)) m.choose(*chosen);
}

}  // namespace

void drawFileBrowser(const char* id, FileBrowserModel& m) {
    const PresenterStyle& style = presenterStyle();
    ImGui::PushID(id);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float width = ImGui::GetContentRegionAvail().x;
    const BarTaps bar = drawBar(m, dl, style, width);
    if (bar.cancel) {
        m.cancel();
    } else {
        // Moving up before drawFolder() shows the parent's entries in this same frame; the title,
        // already drawn, follows in the next.
        if (bar.up) m.up();
        drawFolder(m, dl, style, width);
    }
    ImGui::PopID();
}

}  // namespace tavrel::ui
