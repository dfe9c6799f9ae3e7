/*
 * Turns the result of a message command into JSON and back, and writes it as the result line on
 * standard output. The encoders here build on encodeSendMessageResponse, which shares one codec
 * with parseSendMessageResponse, so what is written can be read again under the same keys.
 * Printing starts from the same JSON value as sendMessageResponseToEncoding and differs in its
 * escaping and in the closing line feed.
 */
#include "Corvane/SendMessageResponse.h"

#include "Corvane/Errors.h"
#include "Corvane/Files/Delivery.h"
#include "Corvane/Json/Decode.h"
#include "Corvane/JsonNaming.h"
#include "Corvane/Show.h"

#include <unistd.h>

namespace corvane::app {
namespace {

const RecordCodec& sendMessageResponseCodec() {
    // Built on the first call and then shared; C++ makes that first construction safe between
    // threads. The two names must stay the same as those passed to field and required below.
    static const RecordCodec codec{"Corvane.App", "SendMessageResponse", "SendMessageResponse",
                                   {"sendMessageResponseTransactionId", "sendMessageResponseResponse"}};
    return codec;
}

}  // namespace

json::Value encodeSendMessageResponse(const SendMessageResponse& response) {
    return sendMessageResponseCodec()
        .write()
        .field("sendMessageResponseTransactionId", corvane::toJson(response.sendMessageResponseTransactionId))
        .field("sendMessageResponseResponse", matrixapi::encodeEventResponse(response.sendMessageResponseResponse))
        .object();
}

json::Value toJson(const SendMessageResponse& response) { return encodeSendMessageResponse(response); }

std::string sendMessageResponseToEncoding(const SendMessageResponse& response) {
    return json::encode(encodeSendMessageResponse(response));
}

json::Value sendMessageResponsesToJson(const std::vector<SendMessageResponse>& responses) {
    return json::encodeList(responses, encodeSendMessageResponse);
}

std::string sendMessageResponsesToEncoding(const std::vector<SendMessageResponse>& responses) {
    return json::encode(sendMessageResponsesToJson(responses));
}

SendMessageResponse parseSendMessageResponse(const json::Value& value) {
    const RecordReader r = sendMessageResponseCodec().read(value);
    // Braced initialisers run from left to right, so a bad transaction ID is reported before a bad
    // response.
    return SendMessageResponse{
        r.required("sendMessageResponseTransactionId", parseJsonTransactionId),
        r.required("sendMessageResponseResponse", matrixapi::parseEventResponse),
    };
}

void showsPrec(std::string& out, int prec, const SendMessageResponse& response) {
    showRecord(out, prec, "SendMessageResponse",
               field("sendMessageResponseTransactionId", response.sendMessageResponseTransactionId),
               field("sendMessageResponseResponse", response.sendMessageResponseResponse));
}

void printSendMessageResponse(const TransactionId& transactionId, const matrixapi::EventResponse& response,
                              const WriteBound& bound, WriteProgress& progress) {
    const json::Value value = encodeSendMessageResponse(SendMessageResponse{transactionId, response});
    // The line feed is added after encoding, so it goes out raw, while one inside a string is
    // escaped: the output stays a single line.
    writeAllWithin(STDOUT_FILENO, json::encode(value, json::StringEscaping::Terminal) + "\n",
                   std::string(FileError::standardOutput), bound, progress);
}

}  // namespace corvane::app
