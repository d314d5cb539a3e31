/*
 * Keeps two layers of state for the overlay: flags that switch the moment an action runs and
 * decide what takes taps, and eased values that follow them and decide how strongly things are
 * drawn. An action sets its flag, then starts the matching fade on the queue's clock. Rows that
 * lead elsewhere close the overlay before handing over to the other store, while the link row
 * leaves it open so that an error has somewhere to show.
 */
#include "Tavrel/guide/InfoOverlayModel.h"

#include <cassert>

#include "platform/log/Log.h"

namespace tavrel {

// now() reads the clock through this pointer for each fade and each opacity or page query, so the
// queue has to be set and to outlive the model.
InfoOverlayModel::InfoOverlayModel(Deps deps) : deps_(std::move(deps)) {
    assert(deps_.queue && "InfoOverlayModel needs the main queue: FaceGuide hands in the app's");
}

void InfoOverlayModel::fade(ui::EasedValue& value, double target) {
    if (reduceMotion_)
        value.set(target);
    else
        value.animate(target, kFade, now());
}

// The order is a contract with drawMenu, which pairs each row with an action by index: moving a
// row here without moving its action there would make it do another row's job.
std::vector<InfoOverlayModel::Row> InfoOverlayModel::rows() const {
    return {
        {"HOW IT WORKS", "the manual \u2014 what every control does", ui::Color::rgb(0.18f, 0.78f, 0.72f)},
        {"TRAINING", "little goals \u2014 they tick themselves as you play", ui::Color::rgb(1.0f, 0.0f, 0.502f)},
        {"WHAT'S NEW", "what changed in " + deps_.version, ui::Color::white(0.92f)},
        {"DISCORD", "support \u00B7 bug reports", ui::Color::rgb(0.55f, 0.18f, 0.75f)},
    };
}

const std::vector<InfoOverlayModel::Section>& InfoOverlayModel::sections() {
    static const std::vector<Section> list{
        {"ENGINE",
         {"One JACK process callback \u2014 monitor, overdub, and playback in one pass.",
          "No graph churn; lock-free flags on the audio thread."}},
        {"SIGNAL CHAIN",
         {"input (mic + instrument) \u2192 LV2 FX \u2192 gain/pan \u2192 monitor + loop.",
          "What you hear is what records (WYSIWYG)."}},
        {"LOOP",
         {"First LAYER take sets the loop length, then loops immediately.",
          "MARK ends the take; OVERDUB keeps layering onto it.",
          "QUANT (on by default) snaps record on/off to the loop seam \u2014 takes are whole laps.",
          "DROP = hold to punch-record a buffer drop.",
          "\u25C0 and \u25B6 are play AND direction \u2014 the lit one is the way the tape rolls.",
          "Playing \u25C0 runs the tape backwards \u2014 overdubs land reversed on the loop.",
          "Dynamic chunked tape \u2014 grows as you record."}},
        {"TRAINING",
         {"TRAINING in the title menu is a list of little goals. You don't tick them \u2014 they tick themselves "
          "the moment you actually do the thing."}},
        {"EXPORT",
         {"\u2192 SKORRA renders the loop to WAV and hands it to Skorra via the share sheet.",
          "\u2192 WAVE VIDEO turns the waveform into a movie \u2014 name it (that's the project's name), pick tall or "
          "wide, play it 1\u00D7 2\u00D7 or 4\u00D7, share anywhere.",
          "\u2192 VIDEO (when the camera has recorded) exports the video tape with the loop's audio."}},
        {"MONITOR",
         {"Use headphones \u2014 monitoring to the speaker will feed back.",
          "Without microphone access the app still plays loops; recording and monitoring are off until you allow "
          "it in Settings."}},
    };
    return list;
}

std::string InfoOverlayModel::caption() const { return "TAVREL " + deps_.version + " (" + deps_.build + ")"; }

void InfoOverlayModel::open() {
    shown_ = true;
    showingHowTo_ = false;
    page_.set(0.0);  // a new overlay: the menu page from the start
    fade(opacity_, 1.0);
    linkError_.reset();
}

// Leaves showingHowTo_ and page_ alone, so an overlay closed from the manual fades out as the
// manual instead of turning to the menu on its way; open() resets both.
void InfoOverlayModel::close() {
    shown_ = false;
    fade(opacity_, 0.0);
}

void InfoOverlayModel::back() {
    showingHowTo_ = false;
    fade(page_, 0.0);
}

void InfoOverlayModel::tapRow(RowAction row) {
    linkError_.reset();
    switch (row) {
        case RowAction::howItWorks:
            showingHowTo_ = true;
            fade(page_, 1.0);
            return;
        case RowAction::training:
            close();
            if (deps_.training) deps_.training->dismissTab();
            return;
        case RowAction::whatsNew: {
            close();
            const auto& releases = deps_.releases ? *deps_.releases : TRWhatsNew::releases();
            // The overlay has already closed by now, so with no releases or no store the tap just
            // dismisses it.
            if (releases.empty() || !deps_.whatsNew) return;
            // The front entry is the fallback when no release matches the running version. With
            // 2.1 and 2.0 listed, version 2.0 picks the second and version "0" picks 2.1.
            const TRWhatsNew::Release* chosen = &releases.front();
            for (const auto& release : releases)
                if (release.version == deps_.version) {
                    chosen = &release;
                    break;
                }
            deps_.whatsNew->pending = *chosen;
            return;
        }
        case RowAction::discord:
            if (!deps_.openURL) return;
            if (std::optional<std::string> error = deps_.openURL(kSupportChatURL)) {
                // Logged before the move below, which empties the message.
                log::line("Guide", "could not open the support chat: " + *error);
                linkError_ = std::move(error);
            }
            return;
    }
}

}  // namespace tavrel
