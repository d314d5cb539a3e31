#pragma once
// Window ids and sheet routes: every window a screen opens and every sheet or overlay it presents
// is named here, once, so the window list, the screens that open them and the tests agree. It
// sits in the kit, which every screen's subsystem builds on, so the library and the guide name
// their presentations here too.
#include <functional>
#include <string_view>

namespace tavrel::routes {

// Windows, by the id their group is declared with.
inline constexpr std::string_view kMainWindow = "";  // the main window has no id
inline constexpr std::string_view kInstrumentWindow = "tavrel.instrument";

// Sheets, by the id their presenter is drawn with.
inline constexpr const char* kTrainingSheet = "tavrel.sheet.training";
inline constexpr const char* kWhatsNewSheet = "tavrel.sheet.whatsnew";
inline constexpr const char* kInstPickerSheet = "tavrel.sheet.instPicker";
inline constexpr const char* kInstUISheet = "tavrel.sheet.instUI";
// The main face's sheets, in the order it presents them.
inline constexpr const char* kShareSheet = "tavrel.sheet.share";
inline constexpr const char* kWaveExportSheet = "tavrel.sheet.waveExport";
inline constexpr const char* kSettingsSheet = "tavrel.sheet.settings";
inline constexpr const char* kFXChainSheet = "tavrel.sheet.fxChain";
inline constexpr const char* kShareItemSheet = "tavrel.sheet.shareItem";
inline constexpr const char* kLibrarySheet = "tavrel.sheet.library";
// The Input FX sheet's own presentations.
inline constexpr const char* kFXPickerSheet = "tavrel.sheet.fxpicker";
inline constexpr const char* kFXFullUISheet = "tavrel.sheet.fxfullui";
// The library's import browser, over the library sheet.
inline constexpr const char* kImportSheet = "import";
// The info overlay, filling the main window.
inline constexpr const char* kInfoOverlay = "tavrel.info";

}  // namespace tavrel::routes

namespace tavrel {

// How a screen model opens a window: by id (routes::k…Window); raises it when already open.
// main thread.
using OpenWindow = std::function<void(std::string_view windowId)>;

}  // namespace tavrel
