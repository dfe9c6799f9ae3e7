#pragma once
// The `edit-message` command: replace the body of an earlier text message. The event it sends
// carries the new bodies inside the edit and, as its own bodies, the fallback ("old
// API-compatible") bodies that clients without edit support show. runEditMessageCommand
// (declared in App.h) runs it over HTTPS, reading the edited event first and refusing one that
// no edit may name (Corvane/EditTarget.h); the body steps below are its own, in the order it
// runs them.

#include "Corvane/Files.h"
#include "Corvane/Options.h"

#include <optional>
#include <string>

namespace corvane::app {

// The new plain body: the --message text, or the whole --message-file (default "/dev/stdin").
// Each body file that is standard input takes it (input: StandardInputRole) as its role: "the new
// message body", "the new HTML body", "the fallback body", "the fallback HTML body".
// Throws FileError.
std::string readNewMessageBody(const options::EditMessageOptions& options, StandardInputRole& input);

// The new HTML body: absent without an HTML option (nothing logged, nothing read); otherwise
// the text or the whole file, present even when empty. Throws FileError.
std::optional<std::string> readNewHtmlMessageBody(const options::EditMessageOptions& options,
                                                  StandardInputRole& input);

// The fallback plain body: the --compat-message text, the whole --compat-message-file, or by
// default "EDIT: " + the new plain body (nothing logged). Throws FileError.
std::string readCompatMessageBody(const options::EditMessageOptions& options, const std::string& newBody,
                                  StandardInputRole& input);

// The fallback HTML body: the --compat-html-message text or the whole --compat-html-message-file
// (present whether or not there is a new HTML body); by default "<b>EDIT:</b> " + the new HTML
// body, or absent when there is none (nothing logged). Throws FileError.
std::optional<std::string> readCompatHtmlMessageBody(const options::EditMessageOptions& options,
                                                     const std::optional<std::string>& newHtmlBody,
                                                     StandardInputRole& input);

}  // namespace corvane::app
