/*
 * Orders the registry's entries and converts them to and from JSON text. Decoding and encoding are
 * all or nothing: an exception thrown anywhere inside ends at catchAt, which returns none and
 * fills `error`. Neither one sorts, so callers run sortNewestFirst after decoding and before
 * encoding.
 */
#include "Tavrel/family/SuiteEntry.h"

#include <algorithm>

namespace tavrel {

using strictjson::DecodeError;
using strictjson::EncodeError;
using strictjson::ObjectReader;

void sortNewestFirst(std::vector<SuiteEntry>& entries) {
    // The strict > makes equal times compare as equivalent, which stable_sort requires; >= would
    // break its ordering contract.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SuiteEntry& a, const SuiteEntry& b) { return a.createdAt > b.createdAt; });
}

std::optional<std::vector<SuiteEntry>> decodeRegistry(std::string_view text, std::size_t maxBytes, std::string* error) {
    return strictjson::catchAt<DecodeError>(error, [&] {
        const nlohmann::json document = strictjson::parseBounded(text, maxBytes);
        if (!document.is_array()) throw DecodeError("registry: expected an array");
        // Local to the lambda, so a bad third element discards the two already read. Repeated ids
        // are not rejected, and a search by id then finds the first.
        std::vector<SuiteEntry> entries;
        entries.reserve(document.size());
        for (std::size_t i = 0; i < document.size(); ++i) {
            // The index becomes the record's label, "[2]" for the third element, to place an error
            // in the file.
            const ObjectReader record(document[i], "[" + std::to_string(i) + "]");
            SuiteEntry entry;
            entry.id = family::requireUUID(record, "id");
            entry.title = record.requireString("title");
            entry.owner = record.requireString("owner");
            entry.apps = family::requireStrings(record, "apps");
            entry.createdAt = family::requireDate(record, "createdAt");
            entry.durationSec = record.requireDouble("durationSec");
            entry.sampleRate = record.requireDouble("sampleRate");
            entry.waveform = family::requireFloats(record, "waveform");
            entry.wavName = record.requireString("wavName");
            entries.push_back(std::move(entry));
        }
        return entries;
    });
}

std::optional<std::string> encodeRegistry(const std::vector<SuiteEntry>& entries, std::string* error) {
    return strictjson::catchAt<EncodeError>(error, [&] {
        // ordered_json writes keys in the order they are assigned below; plain json would sort
        // them by name.
        auto document = nlohmann::ordered_json::array();
        for (const SuiteEntry& entry : entries) {
            nlohmann::ordered_json record;
            record["id"] = entry.id.upperString();
            record["title"] = entry.title;
            record["owner"] = entry.owner;
            record["apps"] = entry.apps;
            record["createdAt"] = family::iso8601(entry.createdAt);
            // doubleJSON refuses a value that is not finite, since JSON has no form for NaN or
            // infinity, and the whole encoding then fails.
            record["durationSec"] = strictjson::doubleJSON(entry.durationSec, "durationSec").get<double>();
            record["sampleRate"] = strictjson::doubleJSON(entry.sampleRate, "sampleRate").get<double>();
            record["waveform"] = family::floatsJSON(entry.waveform, "waveform");
            record["wavName"] = entry.wavName;
            document.push_back(std::move(record));
        }
        return family::prettyJSON(document);
    });
}

}  // namespace tavrel
