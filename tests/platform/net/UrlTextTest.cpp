/*
 * Runs two percent-encoders over one table of inputs, then checks how text from a server is
 * cleaned and cut to length.
 */
#include "platform/net/UrlText.h"

#include <gtest/gtest.h>

using namespace tavrel::net;

TEST(UrlText, EncodingsKeepOnlyTheirSets) {
    struct Case {
        std::string in, unreserved, alphanumeric;
    };
    // Dot, tilde, underscore and hyphen set the two encoders apart: only the stricter one turns
    // "." into %2E.
    const Case cases[] = {
        {"alice.bsky.social", "alice.bsky.social", "alice%2Ebsky%2Esocial"},
        {"a&b=c+d e", "a%26b%3Dc%2Bd%20e", "a%26b%3Dc%2Bd%20e"},
        {"at://did:plc:x/app.c/3k", "at%3A%2F%2Fdid%3Aplc%3Ax%2Fapp.c%2F3k", "at%3A%2F%2Fdid%3Aplc%3Ax%2Fapp%2Ec%2F3k"},
        {"caf\xc3\xa9~_-", "caf%C3%A9~_-", "caf%C3%A9%7E%5F%2D"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percentEncodeUnreserved(c.in), c.unreserved) << c.in;
        EXPECT_EQ(percentEncodeAlphanumeric(c.in), c.alphanumeric) << c.in;
    }
}

TEST(UrlText, ServerTextLosesControlCharactersAndIsCut) {
    // Only the escape byte goes, so its printable tail "[31m" stays; C2 85 is one control
    // character in two bytes.
    EXPECT_EQ(sanitizedServerText("bad\r\n\x1b[31mthing\x7f\xc2\x85!"), "bad[31mthing!");
    EXPECT_EQ(sanitizedServerText(std::string(500, 'a')).size(), 300u);
    // Cut at code points, not bytes.
    EXPECT_EQ(sanitizedServerText("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
}
