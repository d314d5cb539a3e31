/*
 * Turns the sheet's buttons into calls on the store and on the two injected actions. The store's
 * pending release decides whether the sheet is up, and each action checks it first, so a late or
 * repeated call does nothing.
 */
#include "Tavrel/guide/TRWhatsNewModel.h"

#include <algorithm>
#include <cctype>

#include "platform/log/Log.h"
#include "platform/ui/ShareSheet.h"

namespace tavrel {

TRWhatsNewModel::TRWhatsNewModel(TRWhatsNewStore& store, std::string appName, OpenURLAction openURL,
                                 CopyTextAction copyText)
    : store_(store),
      appName_(std::move(appName)),
      openURL_(std::move(openURL)),
      copyText_(copyText ? std::move(copyText) : CopyTextAction(ui::setClipboardText)) {}

std::string TRWhatsNewModel::title() const {
    std::string upper = appName_;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // Without a pending release there is no version to read, so the name stands alone.
    return isShown() ? upper + " " + store_.pending->version : upper;
}

// Only a sheet that is still up is dismissed: a close reported after GOT IT writes nothing more.
void TRWhatsNewModel::gotIt() {
    if (isShown()) store_.dismiss();
}

void TRWhatsNewModel::closed() { gotIt(); }

void TRWhatsNewModel::openLink() {
    if (!showsLink() || !openURL_) return;
    // A returned text is the error; it is logged and the sheet stays up.
    if (std::optional<std::string> error = openURL_(*store_.pending->link))
        log::line("Guide", "could not open the release link: " + *error);
}

void TRWhatsNewModel::shareLink() {
    if (!showsLink()) return;
    // Clears the outcome of an earlier copy, so the card does not open with an old message.
    shareMessage_.clear();
    sharingLink_ = true;
}

void TRWhatsNewModel::copyLink() {
    if (!showsLink()) return;
    shareMessage_ = copyText_(*store_.pending->link) ? "Copied the link." : "Could not copy the link.";
}

}  // namespace tavrel
