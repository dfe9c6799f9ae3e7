/*
 * Builds typed user IDs, room IDs and message template entries from plain strings, so that a test
 * states an expected value in one call. Strings are taken by value and moved into the result, and
 * the specific room or entry type converts to its general type on return.
 */
#pragma once
// Short makers for the values that bot configurations and filter tests are written with.

#include "Corvane/Bot/BotConfig/MessageTemplate.h"
#include "Corvane/SharedTypes.h"

#include <string>

namespace corvane::bot::testing {

inline Mxid mxid(std::string user, std::string server) {
    return Mxid{Username{std::move(user)}, HomeServer{std::move(server)}};
}
inline RoomId located(std::string id, std::string server) {
    return LocatedRoomId{std::move(id), HomeServer{std::move(server)}};
}
inline RoomId serverless(std::string id) { return ServerlessRoomId{std::move(id)}; }

inline BotConfigReplyToMedia_MessageTemplateEntry textEntry(std::string text) {
    return BotConfigReplyToMedia_MessageTemplateEntry_PlainString{std::move(text)};
}
inline BotConfigReplyToMedia_MessageTemplateEntry fieldEntry(BotConfigReplyToMedia_DynamicFieldName name) {
    return BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_Field{name};
}
// Takes no argument because the extracted value is fixed here to the media ID; fieldEntry leaves
// its choice to the caller.
inline BotConfigReplyToMedia_MessageTemplateEntry mediaIdEntry() {
    return BotConfigReplyToMedia_MessageTemplateEntry_DynamicSubstitution_ExtractedValue{
        BotConfigReplyToMedia_DynamicExtractedValueName::BotConfigReplyToMedia_DynamicExtractedValueName_MediaId};
}

}  // namespace corvane::bot::testing
