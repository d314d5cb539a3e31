/*
 * Carries out the actions offered for one file and draws them as a sheet. A tapped row calls a
 * model method, which uses the spawner, the clipboard or the folder browser; outcomes land in one
 * message that each new report overwrites. Saving a copy spans several frames: saveACopy() raises
 * the browser, settleBrowser() takes the picked folder once the browser is done, and saveInto()
 * copies at once or parks the destination until the replace alert is answered. While the browser
 * is up it is drawn instead of the rows.
 */
#include "platform/ui/ShareSheet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <imgui.h>

#include "platform/paths/AtomicFile.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/UiContext.h"

namespace tavrel::ui {

namespace fs = std::filesystem;

// ---- [SECTION] Copying ----

std::optional<std::string> copyFileReplacing(const fs::path& source, const fs::path& destination) {
    struct stat info {};
    std::error_code openError;
    const int in = paths::openRegularFile(source, &info, &openError);
    if (in < 0) return "Could not read \"" + source.filename().string() + "\": " + openError.message();
    paths::AtomicFileWriter out(destination);
    // Starting from the writer's own error means a destination that could not be opened skips both
    // the loop and the commit, while the input is still closed.
    std::error_code error = out.error();
    char buffer[1 << 16];
    while (!error) {
        // A read may return less than the buffer holds, so just n bytes are passed on. A
        // 100,000-byte file read in full buffers arrives as 65,536, then 34,464, then 0, which
        // ends the loop.
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        // A signal interrupted the read before it delivered data; trying again keeps the copy from
        // failing over it.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::error_code(errno, std::generic_category());
            break;
        }
        if (n == 0) break;
        error = out.write(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    ::close(in);
    // The writer removes its temporary file when it is not committed: the destination stays.
    if (!error) error = out.commit();
    if (error) return "Could not save the copy: " + error.message();
    return std::nullopt;
}

// ---- [SECTION] The model ----

bool setClipboardText(const std::string& text) { return SDL_SetClipboardText(text.c_str()) == 0; }

ShareSheetModel::ShareSheetModel(fs::path file, Services services)
    : file_(std::move(file)), services_(std::move(services)) {
    // Empty services are filled in once here, so the methods below call them without checking.
    if (!services_.spawn) services_.spawn = systemSpawner();
    if (!services_.setClipboard) services_.setClipboard = setClipboardText;
    if (services_.browseStart.empty()) {
        const char* home = std::getenv("HOME");
        services_.browseStart = home && *home ? fs::path(home) : fs::path("/");
    }
}

void ShareSheetModel::report(std::string text, bool error) {
    message_ = std::move(text);
    messageIsError_ = error;
}

void ShareSheetModel::open() {
    // Counted before the start: a program that failed after starting may still hold the file.
    handedOutside_ = true;
    // The optional carries an error message, so a value means failure.
    if (auto failed = services_.spawn({services_.opener, file_.string()}))
        report(*failed, true);
    else
        report("Opened.", false);
}

void ShareSheetModel::showInFolder() {
    handedOutside_ = true;
    if (auto failed = services_.spawn({services_.opener, file_.parent_path().string()}))
        report(*failed, true);
    else
        report("Shown in its folder.", false);
}

void ShareSheetModel::copyPath() {
    if (services_.setClipboard(file_.string()))
        report("Copied the path.", false);
    else
        report("Could not copy the path.", true);
}

void ShareSheetModel::saveACopy() {
    // Drops a folder left from an earlier pick, so that cancelling this browser saves nothing.
    chosenFolder_.reset();
    // The callback just records the folder; settleBrowser() acts on it later, so the browser is
    // not destroyed from inside its own callback. It captures this, so the model must stay at its
    // address while the browser is up.
    browser_.emplace(services_.browseStart, std::vector<std::string>{},
                     [this](const fs::path& folder) { chosenFolder_ = folder; });
    browser_->offerFolderChoice("Save here");
}

void ShareSheetModel::saveInto(const fs::path& folder) {
    const fs::path destination = folder / file_.filename();
    std::error_code ec;
    // symlink_status() does not follow links, so even a dangling link of that name raises the
    // question.
    if (fs::exists(fs::symlink_status(destination, ec))) {
        pending_ = destination;
        replaceAsked_ = true;
        return;
    }
    copyTo(destination);
}

void ShareSheetModel::confirmReplace() {
    replaceAsked_ = false;
    // copyTo() takes pending_ by reference, so it is cleared after the copy. With nothing pending,
    // a confirm copies nothing.
    if (!pending_.empty()) copyTo(pending_);
    pending_.clear();
}

void ShareSheetModel::declineReplace() {
    replaceAsked_ = false;
    pending_.clear();
    report("Not saved: the file there stays.", false);
}

void ShareSheetModel::copyTo(const fs::path& destination) {
    std::error_code ec;
    // Compares the files rather than the path text, so a link to the source is caught too. A
    // destination that does not exist yet gives false and the copy goes ahead.
    if (fs::equivalent(file_, destination, ec)) {
        report("That is the file itself.", true);
        return;
    }
    if (auto failed = copyFileReplacing(file_, destination))
        report(*failed, true);
    else
        report("Saved to " + destination.string(), false);
}

void ShareSheetModel::settleBrowser() {
    if (!browser_ || !browser_->done()) return;
    browser_.reset();
    // The exchange empties chosenFolder_, so one pick is saved once; after a cancel it is already
    // empty and nothing happens.
    if (auto folder = std::exchange(chosenFolder_, std::nullopt)) saveInto(*folder);
}

// ---- [SECTION] Drawing ----

void drawShareSheet(const char* id, ShareSheetModel& m) {
    const PresenterStyle& style = presenterStyle();
    ImGui::PushID(id);
    if (m.browser()) {
        drawFileBrowser("saveCopy", *m.browser());
        // This may destroy the browser drawn just above, so it comes after the drawing and nothing
        // below touches the browser. The rows return on the next frame.
        m.settleBrowser();
        ImGui::PopID();
        return;
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float width = ImGui::GetContentRegionAvail().x;
    constexpr float kRow = 48.0f;

    const std::string name = m.file().filename().string();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    // A name wider than the sheet is cut at its edge instead of running past it.
    dl->PushClipRect(top, ImVec2(top.x + width, top.y + 40), true);
    drawText(dl, style.title, top, style.text.packed(), name);
    dl->PopClipRect();
    // Draw list calls do not move ImGui's cursor; the dummy item reserves the space for the
    // layout.
    ImGui::Dummy(ImVec2(width, measureText(style.title, name.c_str()).y + 10));

    struct Row {
        const char* label;
        void (ShareSheetModel::*action)();
    };
    static constexpr Row kRows[] = {{"Open", &ShareSheetModel::open},
                                    {"Show in folder", &ShareSheetModel::showInFolder},
                                    {"Copy path", &ShareSheetModel::copyPath},
                                    {"Save a copy\xe2\x80\xa6", &ShareSheetModel::saveACopy}};
    // The tapped action is remembered and run after the rows and the message are drawn, so its
    // outcome appears from the next frame.
    void (ShareSheetModel::*chosen)() = nullptr;
    for (const Row& row : kRows) {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const Rect r{p.x, p.y, width, kRow};
        const DragTap tap = current().dragTapBehavior(ImGui::GetID(row.label), r);
        dl->AddRectFilled(r.min(), r.max(), style.card.packed(), 8.0f);
        if (tap.pressed) dl->AddRectFilled(r.min(), r.max(), style.accent.opacity(0.18f).packed(), 8.0f);
        const ImVec2 ls = measureText(style.body, row.label);
        // Centres the label in the row: a text 20 high starts (48 - 20) * 0.5 = 14 below the row's
        // top.
        drawText(dl, style.body, ImVec2(p.x + 14, p.y + (kRow - ls.y) * 0.5f), style.accent.packed(), row.label);
        ImGui::Dummy(ImVec2(width, kRow + 6));
        if (tap.tapped && tap.releasedInside) chosen = row.action;
    }
    if (!m.message().empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, (m.messageIsError() ? style.destructive : style.dim).packed());
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(m.message().c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    if (chosen) (m.*chosen)();

    alert("replace", m.replaceQuestion(), "Replace \"" + m.pendingDestination().filename().string() + "\"?",
          "A file of that name is already in the folder.",
          {{"Cancel", AlertButton::Role::cancel, [&m] { m.declineReplace(); }},
           {"Replace", AlertButton::Role::destructive, [&m] { m.confirmReplace(); }}});
    ImGui::PopID();
}

}  // namespace tavrel::ui
