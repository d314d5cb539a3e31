#pragma once
// The "WAVE VIDEO" sheet: a name for the title card, tall or wide, and how many plays, handed to
// the main face on EXPORT. The face runs the export and owns its state ("" idle, "…" rendering,
// "✗ <why>" failed), so closing and reopening the sheet mid-render shows the render and starts no
// second one; the face also hands the finished movie on. Main thread only;
// drawWaveExport() (WaveExportView.cpp) draws it.
#include <functional>
#include <optional>
#include <string>

#include "Tavrel/video/WaveVideoExport.h"
#include "platform/defaults/Settings.h"
#include "platform/ui/Binding.h"
#include "platform/ui/Presenters.h"

namespace tavrel::share {

class WaveExportModel {
public:
    // The face presents the sheet at this one height.
    static constexpr ui::SheetDetent kDetent{360};

    static constexpr int kPlayChoices[] = {1, 2, 4};

    using Orientation = video::WaveVideoExport::Orientation;
    struct Actions {
        // The face's export request: the trimmed name, the shape, the plays as stored.
        std::function<void(const std::string& name, Orientation orientation, int repeats)> onExport;
        std::function<void()> dismiss;
    };

    // `initialName`: the current take's title ("" without one). `state`: the face's.
    WaveExportModel(std::string initialName, defaults::Settings& store, ui::Binding<std::string> state,
                    Actions actions);

    // The sheet came on screen: an empty NAME takes the take's title.
    void appeared();
    std::string name;  // the NAME field

    // What the stored shape reads as: "horizontal" is wide, anything else (or nothing) tall.
    Orientation orientation() const;
    void chooseOrientation(Orientation o);
    // The stored plays, unclamped; a choice is selected only when it equals them.
    int repeats() const;
    void chooseRepeats(int repeats);

    std::string state() const { return stateBinding_.get(); }
    bool rendering() const;
    // Set by the face: its export waits for the recording to stop before it reads the loop.
    std::function<bool()> waitingForTape;
    std::string buttonTitle() const {
        if (!rendering()) return "EXPORT";
        return waitingForTape && waitingForTape() ? "WAITING FOR THE RECORDING TO STOP\xe2\x80\xa6"
                                                  : "RENDERING\xe2\x80\xa6";
    }
    // The failure line under the button; none unless the state is a failure.
    std::optional<std::string> failureText() const;

    // EXPORT: ignored while rendering; otherwise the face's request.
    void exportPressed();
    void close();

private:
    std::string initialName_;
    defaults::Settings& store_;
    ui::Binding<std::string> stateBinding_;
    Actions actions_;
};

// main thread, inside the sheet.
void drawWaveExport(WaveExportModel& model);

}  // namespace tavrel::share
