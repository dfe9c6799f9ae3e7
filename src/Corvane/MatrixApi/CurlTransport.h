#pragma once
// The HTTPS transport of the homeserver client, over libcurl: certificate validation against
// the system trust store, HTTP/1.1, no proxy, redirects only within the origin, a response
// time-out per request, connections kept for reuse, and cancellation through the calling
// thread's stop token.

#include "Corvane/MatrixApi/Client.h"

#include <optional>
#include <string>

namespace corvane::matrixapi {

// Initialises libcurl once for the process; later calls do nothing. Throws TransportError when
// the library cannot be initialised.
void initialiseCurl();

// The parts of an absolute URL as libcurl's URL parser reads it; a part the URL does not have is
// absent, and the port is the scheme's default when none is written. pathAsIs keeps "." and
// ".." segments. Nullopt when the text is no absolute URL.
struct UrlParts {
    std::optional<std::string> scheme, user, password, options, host, port, path, query, fragment;
};
std::optional<UrlParts> splitUrl(const std::string& url, bool pathAsIs);

// The HTTPS transport over libcurl, for requests to the homeserver.
// - Certificates are validated against the system trust store.
// - Its CAs are looked up by subject hash where the system keeps them so (SystemTrust.h).
// - HTTP/1.1, and no proxy.
// - No header goes out beyond the request's own (and HTTP's framing).
// - The response time-out of options covers each request with its redirects.
// - Redirects (301, 302, 303, 307, 308) are followed up to redirectCount times; one more is the
//   TransportError "Too many redirects: more than " + redirectCount.
// - Redirects are followed only within the request's origin (https, host, port).
// - Another target is the TransportError "Redirect to another origin refused: " + the target,
//   with nothing sent there.
// - 307 and 308 repeat the method and the body.
// - 303, and 301 or 302 after a POST, continue as a GET without a body.
//
// - Connections are kept for reuse: consecutive calls from one thread use one connection.
// - Where a kept connection closes before any byte of the answer, libcurl sends the request again
//   on a new connection: a PUT then goes out a second time, the same (its transaction ID too).
// - A TransportError is RequestReach::notSent only where no connection took the request: a
//   time-out of zero, no libcurl handle, the host name not resolved, no connection, or a TLS
//   handshake that failed or timed out, also on the connection made for a kept one that had died.
// - Every other TransportError is maybeSent: a time-out after the request was written, a
//   connection broken or closed, an answer that is no HTTP, a body over 64 MiB, a failure of the
//   new connection that a written request was sent again on, and any failure after a redirect
//   was answered.
Transport makeCurlTransport(const RequestOptions& options);

// For a signal watch about to end a one-shot command, which sends one request at a time: whether
// the request under way, or the last one, has gone out. libcurl's pre-request callback marks that
// moment, once the name is looked up, TCP connected and the TLS handshake done, before any byte of
// the request is sent; each send starts unmarked (forgetLastRequest). Where it has not gone
// out, no request does from then on: the thread about to send one waits for ever there, so that
// nothing reaches the server while the process ends. Safe from any thread.
bool requestWentOutElseHold();

// Unmarks the last request, for a watch whose words hold from the next one on (an edit's, after
// its read): until that has gone out, requestWentOutElseHold holds. A hold begun stays. Safe from
// any thread.
void forgetLastRequest();

namespace detail {
// The same transport trusting the given CA certificates (PEM) in place of the system bundle
// (the system's hashed directory still counts): for tests against a local server with a
// throwaway CA.
Transport makeCurlTransportTrusting(const RequestOptions& options, std::string caCertificatesPem);
}  // namespace detail

}  // namespace corvane::matrixapi
