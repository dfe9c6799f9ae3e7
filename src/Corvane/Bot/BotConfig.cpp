/*
 * Translates the bot configuration between its JSON form and its records, and renders the records
 * as text for logs. One codec per record type holds the record's field names; the readers, the
 * writers and the search for unknown keys go through it, so they agree on the JSON keys. Control
 * runs from the whole configuration to its rule lists, to one rule, to its filters, reaction keys
 * and templates, with a reader and a writer at each level. The search for ignored keys is a
 * separate walk over the same JSON value, so a caller can run it whether or not decoding succeeds.
 * No state is shared but the codecs, which are constant.
 */
#include "Corvane/Bot/BotConfig.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/JsonNaming.h"
#include "Corvane/Show.h"

namespace corvane::bot {
namespace {

// Leads the codecs' failure texts, as in "parsing Corvane.Bot.BotConfig.BotConfig(BotConfig)
// failed", so changing it changes the messages users see.
constexpr std::string_view moduleName = "Corvane.Bot.BotConfig";

// The names are those of the C++ fields, from which the codec derives the JSON keys:
// "botConfigReactToUsersLeaveReactions" is read and written as "leave_reactions". A field added to
// the record must be added here as well, or the unknown-key walk would report its key as ignored.
const RecordCodec& reactToUsersCodec() {
    // Built on the first call, which C++ makes safe between threads, and kept until the process
    // ends, so the returned reference stays valid.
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

// The codec of the top-level object, whose two keys are "react_to_users" and "reply_to_media".
const RecordCodec& botConfigCodec() {
    static const RecordCodec codec{moduleName, "BotConfig", "BotConfig",
                                   {"botConfigReactToUsers", "botConfigReplyToMedia"}};
    return codec;
}

// An empty array is refused here, so a filter that is present names at least one user; leaving the
// filter out is the way to match every sender.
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
// The lambda is needed because toJson is overloaded: its bare name would not tell encodeList which
// overload to take.
json::Value encodeMsgtypeFilter(const NonEmpty<MediaMsgtype>& msgtypes) {
    return json::encodeList(msgtypes.elements, [](MediaMsgtype msgtype) { return toJson(msgtype); });
}
json::Value encodeReactionKeys(const NonEmpty<std::string>& keys) {
    return json::encodeList(keys.elements, [](const std::string& key) { return json::Value(key); });
}

// Walks the objects that the configuration's readers read, collecting the paths of the keys that
// no reader knows.
class UnknownKeysWalk {
public:
    // Each member of value (when an object) under a key that isKnown refuses is collected; each
    // other one is handed to visit(key, member), at its path.
    template <class IsKnown, class Visit>
    void object(const json::Value& value, IsKnown&& isKnown, Visit&& visit) {
        // A value of another shape is passed over without a word, since decoding is what reports
        // it.
        const json::Object* object = value.asObject();
        if (!object) return;
        for (const json::Member& member : *object) {
            // The key goes on the path before the test, so that the rendered path ends with the
            // unknown key itself, and comes off after the visit, so that the next member starts
            // from the same parent.
            path_.emplace_back(member.key);
            if (!isKnown(member.key)) paths_.push_back(escapeControlCharacters(json::renderPath(path_)));
            else visit(member.key, member.value);
            path_.pop_back();
        }
    }

    // Each element of value (when an array), at its path.
    template <class Visit>
    void elements(const json::Value& value, Visit&& visit) {
        const json::Array* array = value.asArray();
        if (!array) return;
        for (std::size_t i = 0; i < array->size(); ++i) {
            // Indices count from 0, as in decoding failures: the second rule of a list is at [1].
            path_.emplace_back(i);
            visit((*array)[i]);
            path_.pop_back();
        }
    }

    // A record's members, its codec telling the keys it reads.
    template <class Visit>
    void record(const json::Value& value, const RecordCodec& codec, Visit&& visit) {
        // Leaves the choice of known keys to the codec that the reader uses, so the walk cannot
        // drift from what decoding accepts.
        object(value, [&](std::string_view key) { return codec.hasKey(key); }, visit);
    }

    // Callable only on an expiring walk, because it moves the collected paths out instead of
    // copying them.
    std::vector<std::string> paths() && { return std::move(paths_); }

private:
    // The steps from the top level to the value being visited; each push is matched by a pop, so
    // it is empty again once the walk is over.
    std::vector<json::PathElement> path_;
    std::vector<std::string> paths_;
};

// Nothing under a rule's keys is looked into: filters and reaction keys hold no objects, and a
// template entry with a key of its own is refused by the entry reader, which names it; a warning
// calling that key ignored would contradict the refusal.
void noMembers(std::string_view, const json::Value&) {}

}  // namespace

// For {"react_to_users": [{"user_filter": []}]} the top-level key is known, so its elements are
// walked; at index 0 the rule's codec does not know "user_filter", and the result is the single
// path "$['react_to_users'][0]['user_filter']".
std::vector<std::string> unknownBotConfigKeys(const json::Value& value) {
    UnknownKeysWalk walk;
    walk.record(value, botConfigCodec(), [&](std::string_view key, const json::Value& member) {
        if (key == botConfigCodec().key("botConfigReactToUsers"))
            walk.elements(member, [&](const json::Value& rule) { walk.record(rule, reactToUsersCodec(), noMembers); });
        else if (key == botConfigCodec().key("botConfigReplyToMedia"))
            walk.elements(member, [&](const json::Value& rule) { walk.record(rule, replyToMediaCodec(), noMembers); });
    });
    return std::move(walk).paths();
}

// Braced initialisers are evaluated from left to right, which fixes the reading order: when both
// lists are malformed, the failure in "react_to_users" is the one thrown. Keep the initialisers in
// the order of the struct's fields.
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

// Unlike the filters, a rule list may be empty: [] gives an empty vector, not a failure.
std::vector<BotConfigReactToUsers> parseBotConfigReactToUsersList(const json::Value& value) {
    return json::decodeList(value, parseBotConfigReactToUsers);
}

// Both templates go through the same entry reader; only the plain one is required, so a rule
// without "message_template" fails even when it has an HTML one.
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

// Has a name of its own beside toJson so that it can be handed to encodeList as a function. A rule
// without filters and with the one reaction "👍" gives {"leave_reactions": ["👍"], "rooms_filter":
// null, "users_filter": null}.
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

// An absent HTML template is written as null and an empty one as [], so the two stay distinct when
// read back.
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

// With no reaction list and an empty reply list the result is {"react_to_users": null,
// "reply_to_media": []}.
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

// Shows the C++ field names, not the JSON keys, so a logged rule cannot be pasted back into a
// configuration file. The precedence is passed on to showRecord, which decides on the parentheses.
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
