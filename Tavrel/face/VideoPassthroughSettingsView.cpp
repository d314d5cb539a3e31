// Reads the model and calls its actions; what each row writes is VideoPassthroughSettingsModel's.
#include "Tavrel/face/VideoPassthroughSettingsView.h"

#include <imgui.h>

#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/TRChoiceList.h"
#include "Tavrel/kit/TRPalette.h"
#include "Tavrel/kit/TRSectionHeader.h"
#include "platform/ui/UiContext.h"

namespace tavrel {
namespace {

// An empty item that moves the cursor down; ImGui's own item spacing comes on top of the height
// given.
void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

// Camera names and diagnostics come from outside: drawn as text, never read as a format.
void line(const std::string& text, Font font, Color colour) {
    // Without a face the current font is pushed again, so PopFont below has its match either way.
    ImGui::PushFont(font.face ? font.face : ImGui::GetFont());
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(colour.r, colour.g, colour.b, 1));
    // ImGui wants the wrap position in window coordinates, hence the cursor plus the width that is
    // left.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x);
    ui::text(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void slider(const char* id, const std::string& caption, double value, float low, float high,
            const std::function<void(double)>& set) {
    line(caption, monoFont(11, Weight::regular), TRPalette::dim);
    // ImGui edits a float copy. It goes back through set only in a frame where the slider changes
    // it, so drawing alone never writes a rounded value to the settings.
    float v = static_cast<float>(value);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    // The empty format hides the number, which the caption already shows, and NoInput keeps
    // Ctrl+click from opening a text field.
    if (ImGui::SliderFloat(id, &v, low, high, "", ImGuiSliderFlags_NoInput)) set(v);
    gap(4);
}

}  // namespace

void drawVideoPassthroughSection(VideoPassthroughSettingsModel& m) {
    // Comes first, so that the whole section is drawn from one fresh reading of the keys.
    m.readSettings();
    gap(14);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(TRPalette::dim.r, TRPalette::dim.g, TRPalette::dim.b, 1));
    TRSectionHeader{"Video passthrough", VideoPassthroughSettingsModel::kInfo}.place("video-passthrough");
    ImGui::PopStyleColor();
    gap(4);

    bool on = m.cameraOn();
    if (ImGui::Checkbox("Video passthrough", &on)) m.setCameraOn(on);
    // Asks the model and not the local copy: setCameraOn has read the settings again, so the rows
    // come or go in the frame of the click.
    if (!m.cameraOn()) return;

    gap(6);
    if (m.cameras().empty()) {
        line(VideoPassthroughSettingsModel::kNoCamerasText, monoFont(11, Weight::regular), TRPalette::red);
    } else {
        TRChoiceList{{[&m] { return m.cameraDeviceID(); }, [&m](std::string id) { m.selectCamera(id); }},
                     m.cameraOptions(),
                     TRPalette::accent}
            .place("cameras");
    }
    gap(6);
    // The limits repeat the clamp in setCameraDim. With 1.0 here, the last tenth of the track
    // would snap back to 0.9.
    slider("##dim", m.dimText(), m.cameraDim(), 0.0f, 0.9f, [&m](double v) { m.setCameraDim(v); });
    slider("##face", m.faceOpacityText(), m.faceOpacity(), 0.15f, 1.0f, [&m](double v) { m.setFaceOpacity(v); });

    line("MODE", monoFont(10, Weight::bold), TRPalette::dim);
    TRChoiceList{{[&m] { return m.videoMode(); }, [&m](std::string v) { m.setVideoMode(v); }},
                 VideoPassthroughSettingsModel::modeOptions(),
                 TRPalette::text}
        .place("video-mode");
    line("VIDEOS ARE NOT SAVED", monoFont(10, Weight::bold), TRPalette::amber);

    // Asked after the mode list is drawn, so a switch to burn-in made there can already count
    // here.
    if (m.showsBlend()) {
        gap(6);
        line("BLEND", monoFont(10, Weight::bold), TRPalette::dim);
        TRChoiceList{{[&m] { return m.burnBlend(); }, [&m](std::string v) { m.setBurnBlend(v); }},
                     VideoPassthroughSettingsModel::blendOptions(),
                     TRPalette::purple}
            .place("burn-blend");
        slider("##imprint", m.imprintText(), m.burnOpacity(), 0.05f, 1.0f, [&m](double v) { m.setBurnOpacity(v); });
    }

    gap(6);
    const Color diag = m.diagnosticsInRed() ? TRPalette::red : TRPalette::dim;
    line(m.diagLine(), monoFont(10, Weight::regular), diag);
    line(m.tapeDiag(), monoFont(10, Weight::regular), diag);
    // Stands below the early return, so a problem is shown only while the camera is switched on.
    if (m.problem()) line(*m.problem(), monoFont(11, Weight::regular), TRPalette::red);
}

}  // namespace tavrel
