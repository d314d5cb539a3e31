#pragma once
// The what's-new sheet: the notes of one release, and GOT IT. The face presents it while the
// store's `pending` holds a release; every way of closing it reaches the store's dismiss() once,
// which records the running version as seen. Main thread only.
#include <functional>
#include <string>

#include "Tavrel/guide/InfoOverlayModel.h"
#include "Tavrel/guide/TRWhatsNewStore.h"

namespace tavrel {

class TRWhatsNewModel {
public:
    // Puts a text on the clipboard; false when it could not.
    using CopyTextAction = std::function<bool(const std::string&)>;
    // `store` must outlive the model; `openURL` opens the release's link and `copyText` copies it
    // (tests inject them; none: the desktop's clipboard).
    TRWhatsNewModel(TRWhatsNewStore& store, std::string appName, OpenURLAction openURL = {},
                    CopyTextAction copyText = {});

    // ---- What the sheet shows.
    bool isShown() const { return store_.pending.has_value(); }
    const TRWhatsNew::Release& release() const { return *store_.pending; }  // only while shown
    std::string title() const;                                              // "TAVREL 1.0.1"
    // The link row (link button and SHARE) only for a release with a link.
    bool showsLink() const { return isShown() && store_.pending->link.has_value(); }

    // ---- Actions.
    void gotIt();   // GOT IT
    void closed();  // the scrim, Escape, the window closing: the same as GOT IT
    void openLink();
    // SHARE: offers the link on the share card (Open, Copy link), the desktop's stand-in for the
    // system share sheet around a URL.
    void shareLink();
    bool* linkShareFlag() { return &sharingLink_; }
    void copyLink();
    // The share card's last outcome ("Copied the link." or why not); empty before any.
    const std::string& shareMessage() const { return shareMessage_; }

private:
    TRWhatsNewStore& store_;
    std::string appName_;
    OpenURLAction openURL_;
    CopyTextAction copyText_;
    bool sharingLink_ = false;
    std::string shareMessage_;
};

}  // namespace tavrel
