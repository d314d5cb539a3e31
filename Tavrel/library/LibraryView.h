#pragma once
// The library screen: a sheet with LIBRARY and Done, the tab selector, and the tab's content
// (the takes, the shared rail, the import section). Everything it decides is in LibraryViewModel.
#include <functional>
#include <memory>

#include "Tavrel/library/LibraryViewModel.h"
#include "platform/audio/OutputOpener.h"
#include "platform/dispatch/Liveness.h"

namespace tavrel {

// What one presentation of the screen owns: the stores as the screen sees them, its own preview
// player and the model. Made when the sheet opens, destroyed when it closes (stopping the preview).
class LibraryScreen {
public:
    // Previews play into what `output` opens; a preview's end is handled on `main`, which must
    // outlive the screen.
    LibraryScreen(TavrelLibrary& library, QuorVaneShared& registry, audio::OutputOpener output,
                  dispatch::DispatchQueue& main);
    // Over stores the caller keeps (tests, benchmarks); both must outlive the screen.
    LibraryScreen(LibraryTakeStore& takes, LibraryRegistry& registry, audio::OutputOpener output,
                  dispatch::DispatchQueue& main);
    ~LibraryScreen();
    LibraryScreen(const LibraryScreen&) = delete;
    LibraryScreen& operator=(const LibraryScreen&) = delete;

    LibraryViewModel& model() { return model_; }
    PreviewPlayer& player() { return player_; }
    // For the screen's disappear action, which may run after the screen is gone.
    dispatch::WeakToken token() const { return liveness_.token(); }

private:
    LibraryScreen(std::unique_ptr<LibraryTakeStore> takes, std::unique_ptr<LibraryRegistry> registry,
                  audio::OutputOpener output, dispatch::DispatchQueue& main);

    std::unique_ptr<LibraryTakeStore> ownedTakes_;  // the adapters, when the screen made them
    std::unique_ptr<LibraryRegistry> ownedRegistry_;
    PreviewPlayer player_;
    LibraryViewModel model_;
    dispatch::Liveness liveness_;  // last: ends first
};

// What the face presents from its LIBRARY button: the library sheet, shown while its flag is set,
// with a screen built afresh at each presentation (COLLECTIONS, every owner shown, its own preview
// player) and dropped when the sheet closes (by Done, the scrim, Escape or its window going),
// which stops any preview.
class LibraryPresenter {
public:
    // Previews play into what `output` opens and end on `main`, which must outlive the presenter.
    LibraryPresenter(TavrelLibrary& library, audio::OutputOpener output, dispatch::DispatchQueue& main);
    // Over stores the caller keeps (tests); both must outlive the presenter.
    LibraryPresenter(LibraryTakeStore& takes, LibraryRegistry& registry, audio::OutputOpener output,
                     dispatch::DispatchQueue& main);
    ~LibraryPresenter() { liveness_.end(); }
    LibraryPresenter(const LibraryPresenter&) = delete;
    LibraryPresenter& operator=(const LibraryPresenter&) = delete;

    // main thread, inside a window's content: the sheet `id` while `*shown`.
    void present(const char* id, bool* shown);
    LibraryScreen* screen() { return screen_.get(); }

private:
    std::function<std::unique_ptr<LibraryScreen>()> make_;
    std::unique_ptr<LibraryScreen> screen_;
    dispatch::Liveness liveness_;  // last: the sheet's closing action checks it
};

// Row geometry the window tests and the bench rely on.
inline constexpr float kLibraryRowHeight = 66.0f;
inline constexpr float kLibraryWaveHeight = 20.0f;

// main thread, inside a sheet's content: the screen filling what is offered. `dismiss` is Done.
// Appearing refreshes the shared rail once; disappearing stops the preview.
void drawLibraryView(const char* id, LibraryScreen& screen, const std::function<void()>& dismiss);

}  // namespace tavrel
