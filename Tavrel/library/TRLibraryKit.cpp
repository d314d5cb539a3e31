#include "Tavrel/library/TRLibraryKit.h"

#include <algorithm>
#include <functional>

namespace tavrel {

namespace {

using strictjson::DecodeError;
using strictjson::EncodeError;
using strictjson::ObjectReader;

template <typename T>
void combine(std::size_t& seed, const T& value) {
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

void combineUUID(std::size_t& seed, const family::UUID& id) {
    for (std::uint8_t b : id.bytes) combine(seed, b);
}

}  // namespace

// ---- [SECTION] TRLibraryItem and its JSON

std::size_t hashValue(const TRLibraryItem& item) {
    std::size_t seed = 0;
    combineUUID(seed, item.id);
    combine(seed, item.title);
    combine(seed, item.createdAt.time_since_epoch().count());
    combine(seed, item.durationSec);
    combine(seed, item.sampleRate);
    for (float v : item.waveform) combine(seed, v);
    for (double v : item.sections) combine(seed, v);
    combine(seed, item.wavName);
    combine(seed, item.seal.has_value());
    if (item.seal) combine(seed, *item.seal);
    return seed;
}

std::optional<TRLibraryItem> decodeLibraryItem(std::string_view text, std::size_t maxBytes, std::string* error) {
    return strictjson::catchAt<DecodeError>(error, [&] {
        const nlohmann::json document = strictjson::parseBounded(text, maxBytes);
        const ObjectReader record(document, "item");
        TRLibraryItem item;
        item.id = family::requireUUID(record, "id");
        item.title = record.requireString("title");
        item.createdAt = family::requireDate(record, "createdAt");
        item.durationSec = record.requireDouble("durationSec");
        item.sampleRate = record.requireDouble("sampleRate");
        item.waveform = family::requireFloats(record, "waveform");
        const nlohmann::json& sections = record.required("sections");
        if (!sections.is_array()) throw DecodeError(record.pathOf("sections") + ": expected an array");
        for (const auto& v : sections) item.sections.push_back(strictjson::toDouble(v, record.pathOf("sections")));
        item.wavName = record.requireString("wavName");
        item.seal = record.optionalString("seal");
        return item;
    });
}

std::optional<std::string> encodeLibraryItem(const TRLibraryItem& item, std::string* error) {
    return strictjson::catchAt<EncodeError>(error, [&] {
        nlohmann::ordered_json record;
        record["id"] = item.id.upperString();
        record["title"] = item.title;
        record["createdAt"] = family::iso8601(item.createdAt);
        record["durationSec"] = strictjson::doubleJSON(item.durationSec, "durationSec").get<double>();
        record["sampleRate"] = strictjson::doubleJSON(item.sampleRate, "sampleRate").get<double>();
        record["waveform"] = family::floatsJSON(item.waveform, "waveform");
        auto sections = nlohmann::ordered_json::array();
        for (double v : item.sections) sections.push_back(strictjson::doubleJSON(v, "sections").get<double>());
        record["sections"] = std::move(sections);
        record["wavName"] = item.wavName;
        if (item.seal) record["seal"] = *item.seal;
        return family::prettyJSON(record);
    });
}

// ---- [SECTION] TRPreviewPlayer

TRPreviewPlayer::TRPreviewPlayer(dispatch::DispatchQueue& main) : main_(main) {}

TRPreviewPlayer::~TRPreviewPlayer() {
    liveness_.end();
    if (ticker_) ticker_->cancel();
    if (player_) player_->stop();
}

bool TRPreviewPlayer::start(const family::UUID& id, std::shared_ptr<audio::FilePlayer> player) {
    stop();
    player->setOnFinished([this, token = liveness_.token(), weak = std::weak_ptr(player)] {
        if (auto guard = token.lock())
            if (auto finished = weak.lock()) audioPlayerDidFinishPlaying(finished, true);
    });
    if (!player->play()) return false;
    player_ = std::move(player);
    playingID_ = id;
    ++revision_;
    ticker_ = std::make_unique<dispatch::RepeatingTimer>(main_, 0.1, 0.1, [this] {
        if (!player_ || player_->fileFrames() <= 0) return;
        const double ratio = player_->fileSampleRate() / player_->outputSampleRate();
        progress_ = std::min(1.0, player_->playedFrames() * ratio / static_cast<double>(player_->fileFrames()));
        ++revision_;
    });
    return true;
}

void TRPreviewPlayer::stop() {
    if (ticker_) ticker_->cancel();
    ticker_.reset();
    if (player_) player_->stop();
    player_.reset();
    playingID_.reset();
    progress_ = 0;
    revision_ += 2;  // playingID, then progress
}

void TRPreviewPlayer::audioPlayerDidFinishPlaying(const std::shared_ptr<audio::FilePlayer>& finished, bool) {
    main_.async(liveness_.token().wrap([this, weak = std::weak_ptr(finished)] {
        if (player_ && weak.lock() == player_) stop();
    }));
}

// ---- [SECTION] Pickers and bookmarked folders

std::size_t hashValue(const TRBookmarkFolder& folder) {
    std::size_t seed = 0;
    combineUUID(seed, folder.id);
    combine(seed, folder.name);
    for (std::uint8_t b : folder.bookmark) combine(seed, b);
    return seed;
}

}  // namespace tavrel
