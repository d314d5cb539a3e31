/*
 * Converts a list of takes to and from JSON text, and orders one by creation time. Both coders run
 * inside strictjson::catchAt, so a DecodeError or EncodeError from one record ends the whole call
 * and no partial list comes out. Neither coder sorts: takes leave in the order they came, and a
 * caller that needs newest first calls sortNewestFirst itself.
 */
#include "Tavrel/library/TavrelTake.h"

#include <algorithm>

namespace tavrel {

using strictjson::DecodeError;
using strictjson::EncodeError;
using strictjson::ObjectReader;

void sortNewestFirst(std::vector<TavrelTake>& takes) {
    // The comparison must stay strict: with >= two equal dates would each precede the other, which
    // std::stable_sort forbids. Dates 5, 9, 5 become 9, 5, 5, the two fives in their old order.
    std::stable_sort(takes.begin(), takes.end(),
                     [](const TavrelTake& a, const TavrelTake& b) { return a.createdAt > b.createdAt; });
}

std::optional<std::vector<TavrelTake>> decodeTakeIndex(std::string_view text, std::size_t maxBytes,
                                                       std::string* error) {
    return strictjson::catchAt<DecodeError>(error, [&] {
        const nlohmann::json document = strictjson::parseBounded(text, maxBytes);
        // An empty array passes and gives an empty list, which is distinct from none.
        if (!document.is_array()) throw DecodeError("index: expected an array");
        std::vector<TavrelTake> takes;
        takes.reserve(document.size());
        for (std::size_t i = 0; i < document.size(); ++i) {
            const ObjectReader record(document[i], "[" + std::to_string(i) + "]");
            TavrelTake take;
            take.id = family::requireUUID(record, "id");
            take.title = record.requireString("title");
            take.createdAt = family::requireDate(record, "createdAt");
            take.durationSec = record.requireDouble("durationSec");
            take.sampleRate = record.requireDouble("sampleRate");
            take.waveform = family::requireFloats(record, "waveform");
            take.wavName = record.requireString("wavName");
            takes.push_back(std::move(take));
        }
        return takes;
    });
}

std::optional<std::string> encodeTakeIndex(const std::vector<TavrelTake>& takes, std::string* error) {
    return strictjson::catchAt<EncodeError>(error, [&] {
        // ordered_json keeps keys in the order assigned below; plain json would sort them by name.
        auto document = nlohmann::ordered_json::array();
        for (const TavrelTake& take : takes) {
            nlohmann::ordered_json record;
            record["id"] = take.id.upperString();
            record["title"] = take.title;
            record["createdAt"] = family::iso8601(take.createdAt);
            // nlohmann writes NaN and infinity as null, so the number goes through doubleJSON
            // first.
            record["durationSec"] = strictjson::doubleJSON(take.durationSec, "durationSec").get<double>();
            record["sampleRate"] = strictjson::doubleJSON(take.sampleRate, "sampleRate").get<double>();
            record["waveform"] = family::floatsJSON(take.waveform, "waveform");
            record["wavName"] = take.wavName;
            document.push_back(std::move(record));
        }
        return family::prettyJSON(document);
    });
}

}  // namespace tavrel
