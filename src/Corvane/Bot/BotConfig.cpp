#include "Corvane/Bot/BotConfig.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/JsonNaming.h"
#include "Corvane/Show.h"

namespace corvane::bot {
namespace {

constexpr std::string_view moduleName = "Corvane.Bot.BotConfig";

const RecordCodec& reactToUsersCodec() {
    static const RecordCodec codec{moduleName, "BotConfigReactToUsers", "BotConfigReactToUsers",
                                   {"botConfigReactToUsersUsersFilter", "botConfigReactToUsersRoomsFilter",
                                    "botConfigReactToUsersLeaveReactions"}};
    return codec;
}

const RecordCodec& replyToMediaCodec() {
    static const RecordCodec codec{
        moduleName,
        "BotConfigReplyToMedia",
        "BotConfigReplyToMedia",
        {"botConfigReplyToMediaUsersFilter", "botConfigReplyToMediaRoomsFilter", "botConfigReplyToMediaMsgtypeFilter",
         "botConfigReplyToMediaMessageTemplate", "botConfigReplyToMediaHtmlMessageTemplate"}};
    return codec;
}

const RecordCodec& botConfigCodec() {
    static const RecordCodec codec{moduleName, "BotConfig", "BotConfig",
                                   {"botConfigReactToUsers", "botConfigReplyToMedia"}};
    return codec;
}

NonEmpty<Mxid> parseUsersFilter(const json::Value& value) { return json::decodeNonEmpty(value, parseJsonMxid); }
NonEmpty<RoomId> parseRoomsFilter(const json::Value& value) { return json::decodeNonEmpty(value, parseJsonRoomId); }
NonEmpty<MediaMsgtype> parseMsgtypeFilter(const json::Value& value) {
    return json::decodeNonEmpty(value, parseMediaMsgtype);
}
NonEmpty<std::string> parseReactionKeys(const json::Value& value) {
    return json::decodeNonEmpty(value, json::decodeText);
}

json::Value encodeUsersFilter(const NonEmpty<Mxid>& users) { return mxidListToJSON(users.elements); }
json::Value encodeRoomsFilter(const NonEmpty<RoomId>& rooms) { return roomIdListToJSON(rooms.elements); }
json::Value encodeMsgtypeFilter(const NonEmpty<MediaMsgtype>& msgtypes) {
    return json::encodeList(msgtypes.elements, [](MediaMsgtype msgtype) { return toJson(msgtype); });
}
json::Value encodeReactionKeys(const NonEmpty<std::string>& keys) {
    return json::encodeList(keys.elements, [](const std::string& key) { return json::Value(key); });
}

}  // namespace

BotConfig parseBotConfig(const json::Value& value) {
    const RecordReader r = botConfigCodec().read(value);
    return BotConfig{
        r.optional("botConfigReactToUsers", parseBotConfigReactToUsersList),
        r.optional("botConfigReplyToMedia", parseBotConfigReplyToMediaList),
    };
}

BotConfigReactToUsers parseBotConfigReactToUsers(const json::Value& value) {
    const RecordReader r = reactToUsersCodec().read(value);
    return BotConfigReactToUsers{
        r.optional("botConfigReactToUsersUsersFilter", parseUsersFilter),
        r.optional("botConfigReactToUsersRoomsFilter", parseRoomsFilter),
        r.required("botConfigReactToUsersLeaveReactions", parseReactionKeys),
    };
}

std::vector<BotConfigReactToUsers> parseBotConfigReactToUsersList(const json::Value& value) {
    return json::decodeList(value, parseBotConfigReactToUsers);
}

BotConfigReplyToMedia parseBotConfigReplyToMedia(const json::Value& value) {
    const RecordReader r = replyToMediaCodec().read(value);
    return BotConfigReplyToMedia{
        r.optional("botConfigReplyToMediaUsersFilter", parseUsersFilter),
        r.optional("botConfigReplyToMediaRoomsFilter", parseRoomsFilter),
        r.optional("botConfigReplyToMediaMsgtypeFilter", parseMsgtypeFilter),
        r.required("botConfigReplyToMediaMessageTemplate", parseMessageTemplateEntries),
        r.optional("botConfigReplyToMediaHtmlMessageTemplate", parseMessageTemplateEntries),
    };
}

std::vector<BotConfigReplyToMedia> parseBotConfigReplyToMediaList(const json::Value& value) {
    return json::decodeList(value, parseBotConfigReplyToMedia);
}

json::Value encodeBotConfigReactToUsers(const BotConfigReactToUsers& rule) {
    return reactToUsersCodec()
        .write()
        .optional("botConfigReactToUsersUsersFilter", rule.botConfigReactToUsersUsersFilter, encodeUsersFilter)
        .optional("botConfigReactToUsersRoomsFilter", rule.botConfigReactToUsersRoomsFilter, encodeRoomsFilter)
        .field("botConfigReactToUsersLeaveReactions", encodeReactionKeys(rule.botConfigReactToUsersLeaveReactions))
        .object();
}

json::Value toJson(const BotConfigReactToUsers& rule) { return encodeBotConfigReactToUsers(rule); }

json::Value encodeBotConfigReactToUsersList(const std::vector<BotConfigReactToUsers>& rules) {
    return json::encodeList(rules, encodeBotConfigReactToUsers);
}

json::Value encodeBotConfigReplyToMedia(const BotConfigReplyToMedia& rule) {
    return replyToMediaCodec()
        .write()
        .optional("botConfigReplyToMediaUsersFilter", rule.botConfigReplyToMediaUsersFilter, encodeUsersFilter)
        .optional("botConfigReplyToMediaRoomsFilter", rule.botConfigReplyToMediaRoomsFilter, encodeRoomsFilter)
        .optional("botConfigReplyToMediaMsgtypeFilter", rule.botConfigReplyToMediaMsgtypeFilter, encodeMsgtypeFilter)
        .field("botConfigReplyToMediaMessageTemplate",
               encodeMessageTemplateEntries(rule.botConfigReplyToMediaMessageTemplate))
        .optional("botConfigReplyToMediaHtmlMessageTemplate", rule.botConfigReplyToMediaHtmlMessageTemplate,
                  encodeMessageTemplateEntries)
        .object();
}

json::Value toJson(const BotConfigReplyToMedia& rule) { return encodeBotConfigReplyToMedia(rule); }

json::Value encodeBotConfigReplyToMediaList(const std::vector<BotConfigReplyToMedia>& rules) {
    return json::encodeList(rules, encodeBotConfigReplyToMedia);
}

json::Value encodeBotConfig(const BotConfig& config) {
    return botConfigCodec()
        .write()
        .optional("botConfigReactToUsers", config.botConfigReactToUsers, encodeBotConfigReactToUsersList)
        .optional("botConfigReplyToMedia", config.botConfigReplyToMedia, encodeBotConfigReplyToMediaList)
        .object();
}

json::Value toJson(const BotConfig& config) { return encodeBotConfig(config); }

json::Value encodeBotConfigList(const std::vector<BotConfig>& configs) {
    return json::encodeList(configs, encodeBotConfig);
}

void showsPrec(std::string& out, int prec, const BotConfigReactToUsers& rule) {
    showRecord(out, prec, "BotConfigReactToUsers",
               field("botConfigReactToUsersUsersFilter", rule.botConfigReactToUsersUsersFilter),
               field("botConfigReactToUsersRoomsFilter", rule.botConfigReactToUsersRoomsFilter),
               field("botConfigReactToUsersLeaveReactions", rule.botConfigReactToUsersLeaveReactions));
}

void showsPrec(std::string& out, int prec, const BotConfigReplyToMedia& rule) {
    showRecord(out, prec, "BotConfigReplyToMedia",
               field("botConfigReplyToMediaUsersFilter", rule.botConfigReplyToMediaUsersFilter),
               field("botConfigReplyToMediaRoomsFilter", rule.botConfigReplyToMediaRoomsFilter),
               field("botConfigReplyToMediaMsgtypeFilter", rule.botConfigReplyToMediaMsgtypeFilter),
               field("botConfigReplyToMediaMessageTemplate", rule.botConfigReplyToMediaMessageTemplate),
               field("botConfigReplyToMediaHtmlMessageTemplate", rule.botConfigReplyToMediaHtmlMessageTemplate));
}

void showsPrec(std::string& out, int prec, const BotConfig& config) {
    showRecord(out, prec, "BotConfig", field("botConfigReactToUsers", config.botConfigReactToUsers),
               field("botConfigReplyToMedia", config.botConfigReplyToMedia));
}

}  // namespace corvane::bot
