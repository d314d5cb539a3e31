#include "Tavrel/library/PreviewPlayer.h"

#include "platform/audio/FilePlayer.h"
#include "platform/log/Log.h"

namespace tavrel {

PreviewPlayer::PreviewPlayer(audio::OutputOpener output, dispatch::DispatchQueue& main)
    : output_(std::move(output)), main_(main) {}

PreviewPlayer::~PreviewPlayer() {
    liveness_.end();
    if (player_) player_->stop();
}

void PreviewPlayer::toggle(const family::UUID& id, const std::filesystem::path& url) {
    if (playingID_ == id) {
        stop();
        return;
    }
    stop();
    std::string error;
    std::shared_ptr<audio::FilePlayer> player = audio::FilePlayer::open(url.string(), output_, &error);
    if (player) {
        // The player's thread hands the end to the main queue; the block holds a liveness token
        // and names its player, so it finds out there whether both are still current.
        player->setOnFinished([token = liveness_.token(), &main = main_, weak = std::weak_ptr(player), this] {
            main.async(token.wrap([this, weak] { didFinish(weak); }));
        });
        if (!player->play(&error)) player.reset();
    }
    if (!player) {
        log::line("Library", "⚠️ preview play failed: " + error);
        return;
    }
    player_ = std::move(player);
    setPlayingID(id);
}

void PreviewPlayer::stop() {
    if (player_) player_->stop();
    player_.reset();
    setPlayingID(std::nullopt);
}

void PreviewPlayer::didFinish(const std::weak_ptr<audio::FilePlayer>& finished) {
    if (!player_ || finished.lock() != player_) return;
    setPlayingID(std::nullopt);
}

void PreviewPlayer::setPlayingID(std::optional<family::UUID> id) {
    if (playingID_ == id) return;
    playingID_ = id;
    ++revision_;
}

}  // namespace tavrel
