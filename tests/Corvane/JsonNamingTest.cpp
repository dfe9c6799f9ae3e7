/*
 * Checks how record types map to JSON objects: how a field's name becomes its key, and how a
 * RecordCodec reads and writes through those keys. The naming half runs tables of KeyCase through
 * typeNamePrefix and fieldKey, tests the steps of the rule separately and checks that the codec
 * agrees. The other half defines two small records, Account and Team, whose decoders nest. Input
 * text goes through json::parse and then the decoder, and decodeOrMessage turns a decode failure
 * into its text, so records and messages can share one table. The last tests cover the written
 * JSON, a round trip and the exceptions for misuse.
 */
#include "Corvane/JsonNaming.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace corvane {
namespace {

// ---- The naming rule ------------------------------------------------------------------------

struct KeyCase {
    // Type arguments follow after a blank, as in "ClientEventGeneric Maybe"; typeNamePrefix cuts
    // the name there.
    std::string renderedTypeName;
    std::string fieldName;
    std::string key;
};

// Take Credentials and credentialsAccessToken: the prefix is credentials, the rest is AccessToken,
// its first letter is lowered to give accessToken, and the capital T becomes _t, so the key is
// access_token. The field userFilterIdResponse equals its prefix, so the whole name is kept and
// becomes user_filter_id_response.
TEST(JsonNamingTest, FieldKeysOfTheSystemsRecords) {
    const std::vector<KeyCase> cases = {
        {"SendMessageResponse", "sendMessageResponseTransactionId", "transaction_id"},
        {"SendMessageResponse", "sendMessageResponseResponse", "response"},
        {"Credentials", "credentialsUsername", "username"},
        {"Credentials", "credentialsHomeServer", "home_server"},
        {"Credentials", "credentialsAccessToken", "access_token"},
        {"BotConfig", "botConfigReactToUsers", "react_to_users"},
        {"BotConfig", "botConfigReplyToMedia", "reply_to_media"},
        {"BotConfigReactToUsers", "botConfigReactToUsersUsersFilter", "users_filter"},
        {"BotConfigReactToUsers", "botConfigReactToUsersRoomsFilter", "rooms_filter"},
        {"BotConfigReactToUsers", "botConfigReactToUsersLeaveReactions", "leave_reactions"},
        {"BotConfigReplyToMedia", "botConfigReplyToMediaUsersFilter", "users_filter"},
        {"BotConfigReplyToMedia", "botConfigReplyToMediaRoomsFilter", "rooms_filter"},
        {"BotConfigReplyToMedia", "botConfigReplyToMediaMsgtypeFilter", "msgtype_filter"},
        {"BotConfigReplyToMedia", "botConfigReplyToMediaMessageTemplate", "message_template"},
        {"BotConfigReplyToMedia", "botConfigReplyToMediaHtmlMessageTemplate", "html_message_template"},
        {"ErrorResponse", "errorResponseErrcode", "errcode"},
        {"ErrorResponse", "errorResponseError", "error"},
        {"LoginRequest", "loginRequestType", "type"},
        {"LoginRequest", "loginRequestUser", "user"},
        {"LoginRequest", "loginRequestPassword", "password"},
        {"LoginResponse", "loginResponseAccessToken", "access_token"},
        {"LoginResponse", "loginResponseHomeServer", "home_server"},
        {"LoginResponse", "loginResponseUserId", "user_id"},
        {"ClientEventGeneric Maybe", "clientEventGenericType", "type"},
        {"ClientEventGeneric Maybe", "clientEventGenericContent", "content"},
        {"ClientEventGeneric Maybe", "clientEventGenericEventId", "event_id"},
        {"ClientEventGeneric Maybe", "clientEventGenericOriginServerTs", "origin_server_ts"},
        {"ClientEventGeneric Identity", "clientEventGenericOriginServerTs", "origin_server_ts"},
        {"ClientEventGeneric Maybe", "clientEventGenericRoomId", "room_id"},
        {"ClientEventGeneric Maybe", "clientEventGenericSender", "sender"},
        {"ClientEventGeneric Maybe", "clientEventGenericStateKey", "state_key"},
        {"ClientEventGeneric Maybe", "clientEventGenericUnsigned", "unsigned"},
        {"EventResponse", "eventResponseEventId", "event_id"},
        {"UserFilterIdResponse", "userFilterIdResponse", "user_filter_id_response"},
        {"UserFilter", "userFilterAccountData", "account_data"},
        {"UserFilter", "userFilterEventFields", "event_fields"},
        {"UserFilter", "userFilterEventFormat", "event_format"},
        {"UserFilter", "userFilterPresence", "presence"},
        {"UserFilter", "userFilterRoom", "room"},
        {"InReplyTo", "inReplyToEventId", "event_id"},
        {"RelatesTo", "relatesToEventId", "event_id"},
        {"RelatesTo", "relatesToKey", "key"},
        {"RelatesTo", "relatesToRelType", "rel_type"},
        {"MRoomMessageMTextMsgtypeClientEventContent", "mRoomMessageMTextMsgtypeClientEventContentMsgtype",
         "msgtype"},
        {"MRoomMessageMTextMsgtypeClientEventContent", "mRoomMessageMTextMsgtypeClientEventContentBody",
         "body"},
        {"MRoomMessageMImageMsgtypeClientEventContent", "mRoomMessageMImageMsgtypeClientEventContentUrl",
         "url"},
        {"MRoomMessageMVideoMsgtypeClientEventContent", "mRoomMessageMVideoMsgtypeClientEventContentMsgtype",
         "msgtype"},
        {"MRoomMessageMAudioMsgtypeClientEventContent", "mRoomMessageMAudioMsgtypeClientEventContentBody",
         "body"},
        {"MRoomMessageMFileMsgtypeClientEventContent", "mRoomMessageMFileMsgtypeClientEventContentUrl",
         "url"},
        {"MRoomMessageClientEvent", "mRoomMessageClientEventType", "type"},
        {"MRoomMessageClientEvent", "mRoomMessageClientEventContent", "content"},
        {"EventsResponse", "eventsResponseChunk", "chunk"},
        {"EventsResponse", "eventsResponseEnd", "end"},
        {"EventsResponse", "eventsResponseStart", "start"},
        {"ListRoomResponse", "listRoomResponseVisibility", "visibility"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.renderedTypeName + " / " + c.fieldName);
        EXPECT_EQ(fieldKey(typeNamePrefix(c.renderedTypeName), c.fieldName), c.key);
        // The codec must reach the same key as the free functions. "M" and "C" are fillers; key()
        // answers for declared fields, so the field under test is the one declared.
        EXPECT_EQ(RecordCodec("M", c.renderedTypeName, "C", {c.fieldName}).key(c.fieldName), c.key);
    }
}

// For credentialsHTTPUrl the prefix leaves HTTPUrl, the first letter is lowered to give hTTPUrl,
// and the capitals T, T, P and U each gain an underscore: h_t_t_p_url. For credentials_Token the
// rest is _Token; it starts with an underscore, so lowering the first character changes nothing
// and the T adds a second underscore.
TEST(JsonNamingTest, FieldKeyEdgeCases) {
    const std::vector<KeyCase> cases = {
        // Equal to the prefix: nothing follows, so nothing is taken off.
        {"Credentials", "credentials", "credentials"},
        // Shorter than the prefix, or not beginning with it.
        {"Credentials", "cred", "cred"},
        {"Credentials", "accessToken", "access_token"},
        // The prefix in another case does not match; the capital gives a leading underscore.
        {"Credentials", "CredentialsAccessToken", "_credentials_access_token"},
        // No word boundary is needed after the prefix.
        {"Credentials", "credentialsaccessToken", "access_token"},
        // Digits get no underscore; each capital of a run gets its own.
        {"Credentials", "credentialsV2Token", "v2_token"},
        {"Credentials", "credentialsHTTPUrl", "h_t_t_p_url"},
        // Only the first letter of the type name is lower-cased for the prefix.
        {"MRoomMessageClientEvent", "mroomMessageClientEventType", "mroom_message_client_event_type"},
        // Existing underscores stay.
        {"Credentials", "credentials_Token", "__token"},
        // An empty type name strips nothing but lower-cases the first letter.
        {"", "AccessToken", "access_token"},
        {"", "", ""},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.renderedTypeName + " / " + c.fieldName);
        EXPECT_EQ(fieldKey(typeNamePrefix(c.renderedTypeName), c.fieldName), c.key);
    }
}

TEST(JsonNamingTest, RuleParts) {
    EXPECT_EQ(typeNamePrefix("Credentials"), "credentials");
    EXPECT_EQ(typeNamePrefix("ClientEventGeneric Maybe"), "clientEventGeneric");
    EXPECT_EQ(typeNamePrefix("MRoomMessageClientEvent"), "mRoomMessageClientEvent");
    EXPECT_EQ(typeNamePrefix("Pair\tInt Int"), "pair\tInt");  // only a blank cuts
    EXPECT_EQ(typeNamePrefix(""), "");

    // Lowering the first letter belongs to this step. Left to camelToSnake, a leading capital
    // would gain an underscore, as "ABC" does below.
    EXPECT_EQ(stripTypeNamePrefix("credentials", "credentialsAccessToken"), "accessToken");
    EXPECT_EQ(stripTypeNamePrefix("credentials", "credentials"), "credentials");
    EXPECT_EQ(stripTypeNamePrefix("", "Type"), "type");

    EXPECT_EQ(camelToSnake("userFilterIdResponse"), "user_filter_id_response");
    EXPECT_EQ(camelToSnake("ABC"), "_a_b_c");
    // Only ASCII letters are classified; other bytes pass through untouched.
    EXPECT_EQ(camelToSnake("caf\u00C9Bar\u01C5"), "caf\u00C9_bar\u01C5");
}

// ---- A small record to read and write -------------------------------------------------------

struct Account {
    std::string accountUsername;
    // An empty value is written as null; on reading, null and an absent key both give an empty
    // value.
    std::optional<std::string> accountDeviceId;
    std::string accountAccessToken;
    friend bool operator==(const Account&, const Account&) = default;
};

// One codec serves reading and writing, so both directions use the same keys. The function-local
// static is built on the first call and lives to the end of the program, so the reference can be
// kept, as the hasKey table does.
const RecordCodec& accountCodec() {
    static const RecordCodec codec{
        "Corvane.Test", "Account", "Account", {"accountUsername", "accountDeviceId", "accountAccessToken"}};
    return codec;
}

// The fields are read in the order of the braced list, which the language evaluates from left to
// right. The first call that fails throws, so this order decides which failure is reported: with
// username and access_token both malformed, username is named.
Account parseJsonAccount(const json::Value& value) {
    RecordReader r = accountCodec().read(value);
    return Account{r.required("accountUsername", json::decodeText),
                   r.optional("accountDeviceId", json::decodeText),
                   r.required("accountAccessToken", json::decodeText)};
}

// Each declared field has to be supplied before object(), the optional one too; an empty
// accountDeviceId still counts as written.
json::Value toJson(const Account& a) {
    return accountCodec()
        .write()
        .field("accountUsername", a.accountUsername)
        .optional("accountDeviceId", a.accountDeviceId, [](const std::string& s) { return json::Value(s); })
        .field("accountAccessToken", a.accountAccessToken)
        .object();
}

// A record holding records, to show where a nested failure is reported.
struct Team {
    std::vector<Account> teamMembers;
    friend bool operator==(const Team&, const Team&) = default;
};

// Passes a list decoder to required(), so a failure inside an element is reported with the key and
// the index, as in $.members[1].
Team parseJsonTeam(const json::Value& value) {
    static const RecordCodec codec{"Corvane.Test", "Team", "Team", {"teamMembers"}};
    RecordReader r = codec.read(value);
    return Team{r.required("teamMembers",
                           [](const json::Value& v) { return json::decodeList(v, parseJsonAccount); })};
}

// The decoded record, or the failure text.
template <class F>
std::variant<decltype(std::declval<F&>()(json::Value{})), std::string> decodeOrMessage(
    F decode, std::string_view text) {
    // Parsing and decoding both run inside the try, so a JsonDecodeError from either becomes the
    // string alternative; other exceptions pass through. The result type follows from what the
    // decoder returns, so one helper serves Account and Team.
    try {
        return decode(json::parse(text));
    } catch (const json::JsonDecodeError& e) {
        return std::string(e.what());
    }
}

TEST(JsonNamingTest, CodecDescribesItsRecord) {
    EXPECT_EQ(accountCodec().failurePrefix(), "parsing Corvane.Test.Account(Account) failed, ");
    EXPECT_EQ(accountCodec().prefix(), "account");
    // For a type with an argument the failure text shows the name without it, while
    // renderedTypeName keeps the whole name.
    RecordCodec generic{
        "Corvane.MatrixApi", "ClientEventGeneric Maybe", "ClientEventGeneric", {"clientEventGenericType"}};
    EXPECT_EQ(generic.failurePrefix(),
              "parsing Corvane.MatrixApi.ClientEventGeneric(ClientEventGeneric) failed, ");
    EXPECT_EQ(generic.renderedTypeName(), "ClientEventGeneric Maybe");
}

TEST(JsonNamingTest, CodecKnowsExactlyTheKeysItReads) {
    // GivenKeys replaces the rule with explicit pairs of field and key: here filter_id takes the
    // place of user_filter_id_response, which the codec then does not know.
    const RecordCodec given{"Corvane.Test", "UserFilterIdResponse", "UserFilterIdResponse",
                            RecordCodec::GivenKeys{{{"userFilterIdResponse", "filter_id"}}}};
    struct Case {
        // A reference, so the codec must outlive the table: one is static, the other is the local
        // declared above.
        const RecordCodec& codec;
        std::string key;
        bool known;
    };
    const std::vector<Case> cases = {
        {accountCodec(), "username", true},
        {accountCodec(), "device_id", true},
        {accountCodec(), "access_token", true},
        {accountCodec(), "accountUsername", false},  // the field's name is not its key
        {accountCodec(), "Username", false},
        {accountCodec(), "username ", false},
        {accountCodec(), "", false},
        {given, "filter_id", true},
        {given, "user_filter_id_response", false},  // the rule's key, not the one given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec.renderedTypeName() + " " + c.key);
        EXPECT_EQ(c.codec.hasKey(c.key), c.known);
    }
}

TEST(JsonNamingTest, ReadsRecords) {
    const std::string prefix = "parsing Corvane.Test.Account(Account) failed, ";
    struct Case {
        std::string input;
        std::variant<Account, std::string> expected;
    };
    // An absent key is reported at the record itself, $, with the record's prefix; a value of the
    // wrong kind is reported at its key, in the words of the text decoder. The path puts username
    // after a dot, but access_token and device_id, which contain an underscore, in brackets and
    // quotes. Members the codec does not know, such as tag and x, are ignored.
    const std::vector<Case> cases = {
        {R"({"username":"u","device_id":"d","access_token":"t"})", Account{"u", "d", "t"}},
        {R"({"access_token":"t","tag":"Account","username":"u","x":[1,{}]})",
         Account{"u", std::nullopt, "t"}},
        {R"({"username":"u","device_id":null,"access_token":"t"})", Account{"u", std::nullopt, "t"}},
        {R"({"username":"u"})", "Error in $: " + prefix + R"(key "access_token" not found)"},
        {R"({"device_id":"d"})", "Error in $: " + prefix + R"(key "username" not found)"},
        {R"({"username":"u","access_token":5})",
         "Error in $['access_token']: parsing Text failed, expected String, but encountered Number"},
        {R"({"username":"u","device_id":false,"access_token":"t"})",
         "Error in $['device_id']: parsing Text failed, expected String, but encountered Boolean"},
        // The first failing field in declaration order wins, whatever the member order.
        {R"({"access_token":null,"username":[]})",
         "Error in $.username: parsing Text failed, expected String, but encountered Array"},
        // Keys match exactly.
        {R"({"Username":"u","access_token":"t"})", "Error in $: " + prefix + R"(key "username" not found)"},
        {"[]", "Error in $: " + prefix + "expected Object, but encountered Array"},
        {R"("u")", "Error in $: " + prefix + "expected Object, but encountered String"},
        {"1", "Error in $: " + prefix + "expected Object, but encountered Number"},
        {"true", "Error in $: " + prefix + "expected Object, but encountered Boolean"},
        {"null", "Error in $: " + prefix + "expected Object, but encountered Null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(decodeOrMessage(parseJsonAccount, c.input), c.expected);
    }
}

TEST(JsonNamingTest, NestedFailuresKeepTheirPath) {
    using Result = std::variant<Team, std::string>;
    // The index counts from 0, so the second member is [1]. The path ends at that member, because
    // an absent key is a failure of the record and not of a value under it.
    EXPECT_EQ(decodeOrMessage(parseJsonTeam,
                              R"({"members":[{"username":"a","access_token":"t"},{"username":"b"}]})"),
              Result("Error in $.members[1]: parsing Corvane.Test.Account(Account) failed, "
                     R"(key "access_token" not found)"));
    // Here the value exists but has the wrong kind, so the path goes one step further, down to the
    // key.
    EXPECT_EQ(decodeOrMessage(parseJsonTeam, R"({"members":[{"username":"a","access_token":{}}]})"),
              Result("Error in $.members[0]['access_token']: parsing Text failed, expected String, but "
                     "encountered Object"));
    EXPECT_EQ(decodeOrMessage(parseJsonTeam, R"({"members":{}})"),
              Result("Error in $.members: parsing [] failed, expected Array, but encountered Object"));
}

TEST(JsonNamingTest, WritesEveryFieldInKeyOrder) {
    // The fields were supplied as username, device_id, access_token, yet come out sorted, and the
    // empty device_id is written as null instead of being left out.
    EXPECT_EQ(json::encode(toJson(Account{"u", std::nullopt, "t"})),
              R"({"access_token":"t","device_id":null,"username":"u"})");
    EXPECT_EQ(json::encode(toJson(Account{"u \"q\"", "d", "t"})),
              R"({"access_token":"t","device_id":"d","username":"u \"q\""})");

    const Account account{"u", "d", "t"};
    EXPECT_EQ(parseJsonAccount(toJson(account)), account);
}

TEST(JsonNamingTest, MisuseByRecordCodeIsAProgrammingError) {
    // A field that is not declared, forgotten or written twice would otherwise give wrong JSON.
    EXPECT_THROW(accountCodec().key("accountPassword"), std::logic_error);
    // The chain stops before object(), so the undeclared name has to be refused by field() itself.
    EXPECT_THROW(accountCodec().write().field("accountPassword", "p"), std::logic_error);
    // accountDeviceId is left out: even an optional field must be written, or object() refuses the
    // record.
    EXPECT_THROW(
        accountCodec().write().field("accountUsername", "u").field("accountAccessToken", "t").object(),
        std::logic_error);
    // The three declared fields are all supplied, so the repeated accountUsername is the one cause
    // left for the exception.
    EXPECT_THROW(accountCodec()
                     .write()
                     .field("accountUsername", "u")
                     .field("accountUsername", "v")
                     .field("accountDeviceId", nullptr)
                     .field("accountAccessToken", "t")
                     .object(),
                 std::logic_error);
}

}  // namespace
}  // namespace corvane
