#pragma once
// The result of the message commands: the transaction ID the message was sent with and the
// homeserver's answer, printed as one compact JSON line on standard output,
// {"response":{"event_id":…},"transaction_id":…}.

#include "Corvane/Files.h"
#include "Corvane/Files/Delivery.h"
#include "Corvane/Json/Value.h"
#include "Corvane/MatrixApi.h"
#include "Corvane/SharedTypes.h"

#include <string>
#include <vector>

namespace corvane::app {

struct SendMessageResponse {
    TransactionId sendMessageResponseTransactionId;
    matrixapi::EventResponse sendMessageResponseResponse;
    friend bool operator==(const SendMessageResponse&, const SendMessageResponse&) = default;
};

// {"response": the answer's JSON, "transaction_id": the canonical UUID text}; never fails.
json::Value encodeSendMessageResponse(const SendMessageResponse& response);
json::Value toJson(const SendMessageResponse& response);
// The compact text of encodeSendMessageResponse, without a line feed.
std::string sendMessageResponseToEncoding(const SendMessageResponse& response);
json::Value sendMessageResponsesToJson(const std::vector<SendMessageResponse>& responses);
std::string sendMessageResponsesToEncoding(const std::vector<SendMessageResponse>& responses);
// Reads "transaction_id", then "response"; throws json::JsonDecodeError.
SendMessageResponse parseSendMessageResponse(const json::Value& value);

// "SendMessageResponse {sendMessageResponseTransactionId = …, sendMessageResponseResponse = …}".
void showsPrec(std::string& out, int prec, const SendMessageResponse& response);

// Writes the compact text of encodeSendMessageResponse, with DEL and the C1 controls escaped too
// (json::StringEscaping::Terminal), and one line feed to standard output in one write, within
// bound where standard output is a socket (writeAllWithin). Throws FileError, named
// FileError::standardOutput, when the write fails or takes longer; progress then tells how much
// of the line went out (a file-size limit or a full disk may take part of it).
void printSendMessageResponse(const TransactionId& transactionId, const matrixapi::EventResponse& response,
                              const WriteBound& bound, WriteProgress& progress);

}  // namespace corvane::app
