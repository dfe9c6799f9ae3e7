#include "Corvane/Bot/EventsListener/Handlers/ReplyToMedia.h"

#include "Corvane/Show.h"

#include <gtest/gtest.h>

namespace corvane::bot::eventslistener {
namespace {

TEST(MxcMediaIdParserTest, TakesTheTextAfterTheLastPathGroup) {
    struct Case {
        std::string url;
        std::string mediaIdOrFailure;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"mxc://example.org/AbC", "AbC", true},
        {"mxc://example.org/", "", true},
        {"mxc://s/a/b", "b", true},
        {"mxc://s/a/", "", true},
        {"mxc://s//a", "/a", true},
        {"mxc://s/a//b", "/b", true},
        {"mxc://s/a/b/c/d", "d", true},
        {"mxc://h\xC3\xA9:8448/m\xC3\xA9?x=1#f%20", "m\xC3\xA9?x=1#f%20", true},
        {"mxc://s/ id ", " id ", true},
        {"mxc://s", "'/': not enough input", false},
        {"mxc:///a", "Failed reading: satisfy", false},
        {"mxc://", "not enough input", false},
        {"", "not enough input", false},
        {"mx", "not enough input", false},
        {"mxc:/", "not enough input", false},
        {"MXC://s/a", "string", false},
        {"https://s/a", "string", false},
        {" mxc://s/a", "string", false},
        {"mxc:x", "string", false},
    };
    for (const Case& c : cases) {
        const ParseResult<ExtractedMediaValues> result = mxcMediaIdParser(c.url);
        ASSERT_EQ(result.ok(), c.ok) << c.url;
        EXPECT_EQ(c.ok ? result.value().extractedMediaId : result.message(), c.mediaIdOrFailure) << c.url;
    }
}

TEST(MediaEventDataTest, RendersAndComparesEveryField) {
    EXPECT_EQ(show(MediaEventData{"m.image", "cat.png", "mxc://s/a"}),
              R"(MediaEventData {msgtype = "m.image", body = "cat.png", url = "mxc://s/a"})");
    EXPECT_EQ(show(ExtractedMediaValues{""}), R"(ExtractedMediaValues {extractedMediaId = ""})");
    std::string nested;
    showsPrec(nested, 11, ExtractedMediaValues{"a"});
    EXPECT_EQ(nested, R"((ExtractedMediaValues {extractedMediaId = "a"}))");
    EXPECT_NE((MediaEventData{"m.image", "b", "mxc://s/a"}), (MediaEventData{"m.image", "b", "mxc://s/b"}));
}

}  // namespace
}  // namespace corvane::bot::eventslistener
