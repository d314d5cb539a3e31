/*
 * Keeps the typed name in memory and the shape and play count in the settings store, which is read
 * afresh on each query, so a choice takes effect by being stored. Whether a render is running or
 * has failed is told from the face's state text alone. EXPORT gathers name, shape and plays and
 * hands them to the face's callback.
 */
#include "Tavrel/share/WaveExportModel.h"
#include "Tavrel/share/SettingsKeys.h"

namespace tavrel::share {

namespace {
constexpr std::string_view kWaveBusy = "\xe2\x80\xa6";      // "…"
constexpr std::string_view kFailedPrefix = "\xe2\x9c\x97";  // "✗"

// Spaces and tabs only: a line break the user typed stays.
std::string trimSpacesAndTabs(const std::string& s) {
    // "  My loop" with a tab after it gives first 2 and last 8, so 7 characters are kept; the
    // space inside stays.
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}
}  // namespace

WaveExportModel::WaveExportModel(std::string initialName, defaults::Settings& store, ui::Binding<std::string> state,
                                 Actions actions)
    : initialName_(std::move(initialName)),
      store_(store),
      stateBinding_(std::move(state)),
      actions_(std::move(actions)) {}

void WaveExportModel::appeared() {
    if (name.empty()) name = initialName_;
}

WaveExportModel::Orientation WaveExportModel::orientation() const {
    const auto raw = store_.stringForKey(keys::kWaveExportOrientation);
    return raw && *raw == "horizontal" ? Orientation::horizontal : Orientation::vertical;
}

void WaveExportModel::chooseOrientation(Orientation o) {
    store_.set(keys::kWaveExportOrientation, std::string(video::WaveVideoExport::rawValue(o)));
}

int WaveExportModel::repeats() const {
    // The key is looked up first so that a setting never stored reads as one play.
    if (!store_.object(keys::kWaveExportRepeats)) return 1;
    return static_cast<int>(store_.integerForKey(keys::kWaveExportRepeats));
}

void WaveExportModel::chooseRepeats(int repeats) { store_.set(keys::kWaveExportRepeats, repeats); }

bool WaveExportModel::rendering() const { return state() == kWaveBusy; }

std::optional<std::string> WaveExportModel::failureText() const {
    std::string s = state();
    // A search that starts at position 0 and goes backwards can match only there, so this tests
    // the prefix; the mark stays in the returned text.
    if (s.rfind(kFailedPrefix, 0) != 0) return std::nullopt;
    return s;
}

void WaveExportModel::exportPressed() {
    if (rendering()) return;
    if (actions_.onExport) actions_.onExport(trimSpacesAndTabs(name), orientation(), repeats());
}

void WaveExportModel::close() {
    if (actions_.dismiss) actions_.dismiss();
}

}  // namespace tavrel::share
