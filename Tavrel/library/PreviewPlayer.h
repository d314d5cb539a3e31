#pragma once
// The library screen's preview: one take or shared loop at a time, through the platform's file
// player, independent of the looper engine and its tape.
//
//  state            toggle(same id)   toggle(other id)              stop()   end of file
//  idle             -                 previewing it (idle if the    idle     -
//                                     file does not open)
//  previewing id    idle              previewing the other          idle     idle (on the main
//                                                                            queue; only if that
//                                                                            player is current)
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "Tavrel/family/FamilyCoding.h"
#include "platform/audio/OutputOpener.h"
#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/MainQueue.h"

namespace tavrel {

namespace audio {
class FilePlayer;  // held by pointer: the library screen need not see the audio platform
}

// What the library screen needs of a preview player. Main thread.
class LibraryPreview {
public:
    virtual ~LibraryPreview() = default;
    // Stops the preview of `id` if it plays; otherwise stops any preview and starts this one.
    virtual void toggle(const family::UUID& id, const std::filesystem::path& url) = 0;
    virtual void stop() = 0;
    virtual const std::optional<family::UUID>& playingID() const = 0;
};

class PreviewPlayer final : public LibraryPreview {
public:
    // `output` opens the stream each preview plays into; the end of a file is handled on `main`,
    // which must outlive the player.
    PreviewPlayer(audio::OutputOpener output, dispatch::DispatchQueue& main);
    ~PreviewPlayer() override;
    PreviewPlayer(const PreviewPlayer&) = delete;
    PreviewPlayer& operator=(const PreviewPlayer&) = delete;

    // main thread. A file that does not open (missing, not a regular file, not audio, no output)
    // prints "⚠️ preview play failed: <why>"; nothing plays then.
    void toggle(const family::UUID& id, const std::filesystem::path& url) override;
    // main thread. Stops and drops the current player (joining its thread) and clears playingID.
    void stop() override;
    const std::optional<family::UUID>& playingID() const override { return playingID_; }

    // The current player; after a file played to its end it stays while playingID is absent.
    const audio::FilePlayer* player() const { return player_.get(); }
    // Goes up at every change of playingID(), so a view can tell when to redraw.
    std::uint64_t revision() const { return revision_; }

private:
    // main thread: the end of `finished`'s file. A late finish of a player that was replaced
    // or stopped changes nothing.
    void didFinish(const std::weak_ptr<audio::FilePlayer>& finished);
    void setPlayingID(std::optional<family::UUID> id);

    audio::OutputOpener output_;
    dispatch::DispatchQueue& main_;
    std::optional<family::UUID> playingID_;
    std::shared_ptr<audio::FilePlayer> player_;
    std::uint64_t revision_ = 0;
    dispatch::Liveness liveness_;  // last: ends first, before the player is stopped
};

}  // namespace tavrel
