/*
 * Takes jobs from the queue one by one and sends each to the homeserver through the sender for its
 * kind. The loop holds a job until it is sent, refused for good or ended by an error, so a job
 * waiting for a retry delays those behind it.
 */
#include "Corvane/Bot/Jobs/Handlers/MainHandler.h"

#include "Corvane/Bot/Jobs/Handlers/SendMessage.h"
#include "Corvane/Bot/Jobs/Handlers/SendReaction.h"
#include "Corvane/Bot/Retry.h"
#include "Corvane/Log.h"

#include <string>

namespace corvane::bot::jobs::handlers {
namespace {

constexpr std::string_view logModule = "Corvane.Bot.Jobs.Handlers.MainHandler";

}  // namespace

void handleBotJob(const matrixapi::MatrixApiClient& client, const auth::AuthorizationModifier& authorization,
                  const BotJob& job) {
    if (const auto* reaction = std::get_if<BotJobSendReaction>(&job)) {
        handleSendReaction(client, authorization, reaction->botJobSendReactionTransactionId,
                           reaction->botJobSendReactionRoomId, reaction->botJobSendReactionEventId,
                           reaction->botJobSendReactionKey);
        return;
    }
    const auto& message = std::get<BotJobSendMessage>(job);
    // The last argument is the edit: queued messages are new ones, so there is none.
    handleSendMessage(client, authorization, message.botJobSendMessageTransactionId, message.botJobSendMessageRoomId,
                      message.botJobSendMessageReplyTo, message.botJobSendMessageHtmlBody, message.botJobSendMessageBody,
                      std::nullopt);
}

void runBotJobsQueueHandlerWith(const BotJobsReader& read, const RetryParams& retryParams,
                                const matrixapi::MatrixApiClient& client,
                                const auth::AuthorizationModifier& authorization) {
    logDebug(logModule, "Starting bot jobs queue handler…");
    for (;;) {
        logDebug(logModule, "Waiting for next job to handle…");
        // Read outside the try block, so a failure or cancellation while waiting ends the loop and
        // is not taken for a refused job.
        const BotJob job = read(matrixapi::currentStopToken());
        logDebug(logModule, [&](std::string& out) {
            out += "Received a job to handle: ";
            showsPrec(out, 0, job);
        });
        try {
            // Each attempt sends the same job object and so the same transaction ID, which lets
            // the homeserver recognise a repeat. Refusals::passed lets a permanent refusal out of
            // the wrapper at once, for the catch below.
            withRetry(retryParams, [&] { handleBotJob(client, authorization, job); }, Refusals::passed);
        } catch (const matrixapi::ClientError& error) {
            // A refused job (an event over the size limit, a room the bot has left) would fail
            // the same way for ever; ending the bot for it would stop every job after it.
            if (!isPermanentRefusal(error)) throw;
            logError(logModule,
                     [&] { return std::string("The homeserver refused the job, dropping it: ") + error.what(); });
        }
    }
}

}  // namespace corvane::bot::jobs::handlers
