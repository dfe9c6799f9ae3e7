/*
 * Renders jobs as text for the log, with the variant's overload passing on to that of the job it
 * holds.
 */
#include "Corvane/Bot/Jobs/BotJob.h"

#include "Corvane/Show.h"

namespace corvane::bot::jobs {

void showsPrec(std::string& out, int prec, const BotJobSendReaction& job) {
    showConstructor(out, prec, "BotJobSendReaction", job.botJobSendReactionTransactionId,
                    job.botJobSendReactionRoomId, job.botJobSendReactionEventId, job.botJobSendReactionKey);
}

void showsPrec(std::string& out, int prec, const BotJobSendMessage& job) {
    showConstructor(out, prec, "BotJobSendMessage", job.botJobSendMessageTransactionId, job.botJobSendMessageRoomId,
                    job.botJobSendMessageReplyTo, job.botJobSendMessageHtmlBody, job.botJobSendMessageBody);
}

void showsPrec(std::string& out, int prec, const BotJob& job) {
    // An exact match picks the alternative's own overload. A new alternative without one would
    // convert back to BotJob and recurse without end.
    std::visit([&](const auto& alternative) { showsPrec(out, prec, alternative); }, job);
}

std::string showBotJob(const BotJob& job) { return show(job); }

}  // namespace corvane::bot::jobs
