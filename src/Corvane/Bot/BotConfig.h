#pragma once
// The bot configuration (the file named by `start --bot-config`): its rules, their JSON forms and
// the renderings the daemon logs them in. Reading performs no input or output: the caller parses
// the file into a json::Value and hands it to parseBotConfig.
//
// The file is one object with two optional arrays, every key optional unless said otherwise:
//
//   {"react_to_users": [{"users_filter": ["@alice:example.org"],
//                        "rooms_filter": ["!room:example.org", "!serverless"],
//                        "leave_reactions": ["👍"]}],                       // required, non-empty
//    "reply_to_media": [{"users_filter": [...], "rooms_filter": [...],
//                        "msgtype_filter": ["m.image", "m.video"],
//                        "message_template": ["Got ", {"field": "body"}],    // required, may be []
//                        "html_message_template": [...]}]}
//
// - Missing and null mean absent.
// - [] is a present, empty list.
// - A present filter is never empty.
// - Keys that name no field are ignored in the top-level object and in the rules.
// - unknownBotConfigKeys lists those keys, so that a misspelt key (which would leave a filter
//   absent and the rule wider) can be warned about.
// - A template entry object with such a key is refused.
// - Fields are read in declaration order, and array elements in array order.
// - The first failure is the one reported, with its path:
//   "Error in $['react_to_users'][0]: parsing Corvane.Bot.BotConfig.BotConfigReactToUsers(
//   BotConfigReactToUsers) failed, key \"leave_reactions\" not found".
//
// Template entries and their substitution names are in Corvane/Bot/BotConfig/MessageTemplate.h,
// the media msgtypes in Corvane/Bot/EventsListener/Filters.h.

#include "Corvane/Bot/BotConfig/MessageTemplate.h"
#include "Corvane/Bot/EventsListener/Filters.h"
#include "Corvane/Json/Value.h"
#include "Corvane/NonEmpty.h"
#include "Corvane/SharedTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane::bot {

// Leave reactions on the messages of chosen senders in chosen rooms.
struct BotConfigReactToUsers {
    std::optional<NonEmpty<Mxid>> botConfigReactToUsersUsersFilter;    // absent: every sender
    std::optional<NonEmpty<RoomId>> botConfigReactToUsersRoomsFilter;  // absent: every room
    NonEmpty<std::string> botConfigReactToUsersLeaveReactions;         // one reaction per key, in order
    friend bool operator==(const BotConfigReactToUsers&, const BotConfigReactToUsers&) = default;
};

// Reply to media messages with a reply built from templates.
struct BotConfigReplyToMedia {
    std::optional<NonEmpty<Mxid>> botConfigReplyToMediaUsersFilter;
    std::optional<NonEmpty<RoomId>> botConfigReplyToMediaRoomsFilter;
    std::optional<NonEmpty<MediaMsgtype>> botConfigReplyToMediaMsgtypeFilter;  // absent: every media kind
    std::vector<BotConfigReplyToMedia_MessageTemplateEntry> botConfigReplyToMediaMessageTemplate;  // plain body
    std::optional<std::vector<BotConfigReplyToMedia_MessageTemplateEntry>>
        botConfigReplyToMediaHtmlMessageTemplate;  // HTML body; absent: none
    friend bool operator==(const BotConfigReplyToMedia&, const BotConfigReplyToMedia&) = default;
};

// The rules in the order they run; an absent list differs from a present empty one.
struct BotConfig {
    std::optional<std::vector<BotConfigReactToUsers>> botConfigReactToUsers;
    std::optional<std::vector<BotConfigReplyToMedia>> botConfigReplyToMedia;
    friend bool operator==(const BotConfig&, const BotConfig&) = default;
};

// ---------------------------------------------------------------------------------------------
// Reading. Each throws json::JsonDecodeError with the first failure and its path.

// The whole configuration file. A top level that is not an object fails with "parsing
// Corvane.Bot.BotConfig.BotConfig(BotConfig) failed, expected Object, but encountered K"; a rule
// array that is not an array with "parsing [] failed, expected Array, but encountered K".
BotConfig parseBotConfig(const json::Value& value);

// One rule: "users_filter", "rooms_filter", "leave_reactions", in this order. Its own failures
// carry "parsing Corvane.Bot.BotConfig.BotConfigReactToUsers(BotConfigReactToUsers) failed, "
// (not an object, "leave_reactions" missing); a filter or the reaction keys fail with "parsing
// NonEmpty failed, expected Array, but encountered K" or "parsing NonEmpty failed, unexpected
// empty list"; elements with the MXID, room ID or text reader's message.
BotConfigReactToUsers parseBotConfigReactToUsers(const json::Value& value);
std::vector<BotConfigReactToUsers> parseBotConfigReactToUsersList(const json::Value& value);

// One rule: the three filters, "message_template" (required, an array, null refused), then
// "html_message_template"; the rule's own prefix is "parsing
// Corvane.Bot.BotConfig.BotConfigReplyToMedia(BotConfigReplyToMedia) failed, ".
BotConfigReplyToMedia parseBotConfigReplyToMedia(const json::Value& value);
std::vector<BotConfigReplyToMedia> parseBotConfigReplyToMediaList(const json::Value& value);

// The path of every key that no reader of the configuration knows and so ignores.
// - Such keys are looked for in the top-level object and in the rules.
// - Template entries are not looked into: an entry object with a key of its own is refused, and
//   its decoding failure names it.
// - The value under an unknown key is not looked into.
// - Nor is a value without the shape its reader expects (decoding reports that).
// - Paths come in member order (keys sorted by their bytes) and array order.
// - A path renders as decoding failures render theirs: "$['react_to_users'][0]['user_filter']".
// - Its control characters are escaped, so each path is one line.
// Never fails on input.
std::vector<std::string> unknownBotConfigKeys(const json::Value& value);

// ---------------------------------------------------------------------------------------------
// Writing: the JSON values that read back as the same records, every key present (absent is
// null). The text forms are json::encode of these values. No command writes a configuration.

// {"leave_reactions": [...], "rooms_filter": null | [...], "users_filter": null | [...]}
json::Value encodeBotConfigReactToUsers(const BotConfigReactToUsers& rule);
json::Value toJson(const BotConfigReactToUsers& rule);
json::Value encodeBotConfigReactToUsersList(const std::vector<BotConfigReactToUsers>& rules);

// {"html_message_template", "message_template", "msgtype_filter", "rooms_filter", "users_filter"}
json::Value encodeBotConfigReplyToMedia(const BotConfigReplyToMedia& rule);
json::Value toJson(const BotConfigReplyToMedia& rule);
json::Value encodeBotConfigReplyToMediaList(const std::vector<BotConfigReplyToMedia>& rules);

// {"react_to_users": null | [...], "reply_to_media": null | [...]}
json::Value encodeBotConfig(const BotConfig& config);
json::Value toJson(const BotConfig& config);
json::Value encodeBotConfigList(const std::vector<BotConfig>& configs);

// ---------------------------------------------------------------------------------------------
// Debug renderings, every text a quoted literal (so a rendering is one line of printable ASCII):
// "BotConfigReactToUsers {botConfigReactToUsersUsersFilter = Just (Mxid {..} :| []), ...}",
// records in parentheses at precedence 11 or more. The handlers log show(rule), the start-up
// show(config).
void showsPrec(std::string& out, int prec, const BotConfigReactToUsers& rule);
void showsPrec(std::string& out, int prec, const BotConfigReplyToMedia& rule);
void showsPrec(std::string& out, int prec, const BotConfig& config);

}  // namespace corvane::bot
