// The cloud database's rows and tokens, which every app of the family may write: a record's
// fields and asset names (split at the first newline), and a change token. What decodes must
// never offer an asset name that is not a digest, and a token must survive its round trip.
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "platform/cloud/CloudBackend.h"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::text(data, size);
    if (const auto token = cloud::decodeToken(input)) {
        const auto again = cloud::decodeToken(cloud::encodeToken(*token));
        FUZZ_CHECK(again && *again == *token, "an encoded token does not decode to itself");
    }
    const auto split = input.find('\n');
    const std::string_view fields = input.substr(0, split);
    const std::string_view assets = split == std::string_view::npos ? std::string_view("{}") : input.substr(split + 1);
    const auto body = cloud::decodeStoredRecord(fields, assets);
    if (!body) return 0;
    FUZZ_CHECK(body->fields.is_object(), "fields that are not an object decoded");
    for (const auto& [key, name] : body->assetNames) {
        FUZZ_CHECK(name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos,
                   "an asset name that is not a digest decoded");
    }
    return 0;
}
