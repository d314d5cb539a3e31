#pragma once
// The info overlay: the app's title menu (how it works, training, what's new, the support chat)
// and its built-in manual. It owns only which page shows; its rows hand over to the training
// store, the what's-new store and the URL opener. Main thread only.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tavrel/guide/TRTraining.h"
#include "Tavrel/guide/TRWhatsNewStore.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Color.h"

namespace tavrel {

// The support chat's invite link.
inline constexpr std::string_view kSupportChatURL = "https://discord.gg/tavrel-looper";

// Opens a web link; returns an error message or none (ui::openURL in the app).
using OpenURLAction = std::function<std::optional<std::string>(std::string_view url)>;

class InfoOverlayModel {
public:
    struct Row {
        std::string title, line;
        ui::Color bar;
    };
    struct Section {
        std::string title;
        std::vector<std::string> lines;
    };
    enum class RowAction { howItWorks, training, whatsNew, discord };

    struct Deps {
        TRTrainingStore* training = nullptr;
        TRWhatsNewStore* whatsNew = nullptr;
        OpenURLAction openURL;
        std::string version;                                         // the running short version; "0" when unknown
        std::string build;                                           // the build number; may be empty
        const std::vector<TRWhatsNew::Release>* releases = nullptr;  // TRWhatsNew::releases() when null
        dispatch::MainQueue* queue = nullptr;                        // the app's main queue: its clock runs the fades
    };
    // Opening, closing and turning the page fade over 0.15 s.
    static constexpr ui::Ease kFade{ui::Curve::easeOut, 0.15};

    explicit InfoOverlayModel(Deps deps);

    // ---- What the overlay shows.
    bool isShown() const { return shown_; }
    bool showingHowTo() const { return showingHowTo_; }
    // The four menu rows, in order (HOW IT WORKS, TRAINING, WHAT'S NEW, DISCORD).
    std::vector<Row> rows() const;
    static const std::vector<Section>& sections();
    std::string caption() const;  // "TAVREL <version> (<build>)"
    // An error from the link opener, shown under the rows until the next action.
    const std::optional<std::string>& linkError() const { return linkError_; }

    // ---- Animation; with reduce motion every change shows at once.
    void setReduceMotion(bool on) { reduceMotion_ = on; }
    // The overlay's opacity: up on open, down on close. It is drawn while above 0 and takes taps
    // only while shown.
    double opacity() const { return opacity_.value(now()); }
    bool isVisible() const { return shown_ || opacity() > 0; }
    // How far the page has crossfaded to the manual: 0 the menu, 1 HOW IT WORKS.
    double howToProgress() const { return page_.value(now()); }
    bool isAnimating() const { return opacity_.isMoving(now()) || page_.isMoving(now()); }

    // ---- Actions.
    void open();  // always on the menu page
    void close();
    void tapRow(RowAction row);
    void back();

private:
    double now() const { return deps_.queue->clock().now(); }
    void fade(ui::EasedValue& value, double target);

    Deps deps_;
    bool shown_ = false;
    bool showingHowTo_ = false;
    std::optional<std::string> linkError_;
    bool reduceMotion_ = false;
    ui::EasedValue opacity_{0.0};
    ui::EasedValue page_{0.0};
};

}  // namespace tavrel
