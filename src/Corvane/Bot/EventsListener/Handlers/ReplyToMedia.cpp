#include "Corvane/Bot/EventsListener/Handlers/ReplyToMedia.h"

#include "Corvane/Show.h"

namespace corvane::bot::eventslistener {

ParseResult<ExtractedMediaValues> mxcMediaIdParser(std::string_view url) {
    using Result = ParseResult<ExtractedMediaValues>;
    constexpr std::string_view prefix = "mxc://";
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (i >= url.size()) return Result::failure("not enough input");
        if (url[i] != prefix[i]) return Result::failure("string");
    }
    std::string_view rest = url.substr(prefix.size());
    if (rest.empty()) return Result::failure("not enough input");
    if (rest.front() == '/') return Result::failure("Failed reading: satisfy");
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return Result::failure("'/': not enough input");
    rest.remove_prefix(slash + 1);  // the server name is not kept
    // Further path groups are dropped while a non-empty run ending in "/" follows.
    while (!rest.empty() && rest.front() != '/' && (slash = rest.find('/')) != std::string_view::npos)
        rest.remove_prefix(slash + 1);
    return Result::success(ExtractedMediaValues{std::string(rest)});
}

void showsPrec(std::string& out, int prec, const MediaEventData& data) {
    showRecord(out, prec, "MediaEventData", field("msgtype", data.msgtype), field("body", data.body),
               field("url", data.url));
}

void showsPrec(std::string& out, int prec, const ExtractedMediaValues& values) {
    showRecord(out, prec, "ExtractedMediaValues", field("extractedMediaId", values.extractedMediaId));
}

}  // namespace corvane::bot::eventslistener
