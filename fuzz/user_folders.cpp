// The bookmarked-folder list in the family suite, which sibling apps write, and the bookmarks
// inside it. A list that decodes must encode and decode back to itself; so must a bookmark.
#include <span>

#include "Tavrel/family/FolderBookmark.h"
#include "Tavrel/family/UserFolderStore.h"
#include "fuzz/FuzzCheck.h"

using namespace tavrel;

static bool near(family::Date a, family::Date b) { return std::chrono::abs(a - b) <= std::chrono::microseconds(1); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const auto bookmark = family::decodeBookmark(std::span(data, size))) {
        const auto again = family::decodeBookmark(family::encodeBookmark(*bookmark));
        FUZZ_CHECK(again && *again == *bookmark, "an encoded bookmark does not decode to itself");
    }
    const auto folders = decodeUserFolders(fuzz::text(data, size));
    if (!folders) return 0;
    const auto text = encodeUserFolders(*folders);
    FUZZ_CHECK(text, "a decoded list does not encode");
    const auto again = decodeUserFolders(*text);
    FUZZ_CHECK(again && again->size() == folders->size(), "an encoded list does not decode");
    for (std::size_t i = 0; i < folders->size(); ++i) {
        const UserFolder &a = (*folders)[i], &b = (*again)[i];
        FUZZ_CHECK(a.id == b.id && a.name == b.name && a.bookmarkData == b.bookmarkData && near(a.addedAt, b.addedAt),
                   "an encoded list does not decode to itself");
    }
    return 0;
}
