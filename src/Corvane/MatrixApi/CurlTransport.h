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

// What a transport does with a connection once its request is answered.
enum class Connections {
    kept,  // kept for reuse: consecutive calls from one thread use one connection
    // closed: every request goes on a connection of its own. libcurl sends a request again, on a
    // new connection, where a kept one dies before the answer; on its own one it never does.
    none,
};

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
// - Connections are kept for reuse as connections says (Connections::kept: consecutive calls from
//   one thread use one connection).
// - A TransportError is RequestReach::notSent only where no byte of the request could have gone
//   out: a time-out of zero, no libcurl handle, or, where no connection is kept from an earlier
//   call (always, for Connections::none), the host name not resolved, no connection, or a TLS
//   handshake that failed or timed out.
// - Every other TransportError is maybeSent: a time-out after the handshake, a connection broken
//   or closed, an answer that is no HTTP, a body over 64 MiB, any failure on a connection kept
//   from an earlier call (libcurl does not tell how far its request went), and so any failure
//   after a redirect was answered.
Transport makeCurlTransport(const RequestOptions& options, Connections connections = Connections::kept);

// newMatrixApiClient over makeCurlTransport with Connections::none: for a command whose requests
// must go out once each. Throws InvalidBaseUrl.
MatrixApiClient newMatrixApiClientKeepingNoConnection(const RequestOptions& options, const HomeServer& homeServer);

// For a signal watch about to end a one-shot command, which sends one request at a time: whether
// the request under way, or the last one, has gone out. libcurl's pre-request callback marks that
// moment, once the name is looked up, TCP connected and the TLS handshake done, before any byte of
// the request is sent; each send starts unmarked. Where it has not gone out, no request does from
// then on: the thread about to send one waits for ever there, so that nothing reaches the server
// while the process ends. Safe from any thread.
bool requestWentOutElseHold();

namespace detail {
// The same transport trusting the given CA certificates (PEM) in place of the system bundle
// (the system's hashed directory still counts): for tests against a local server with a
// throwaway CA.
Transport makeCurlTransportTrusting(const RequestOptions& options, std::string caCertificatesPem,
                                    Connections connections = Connections::kept);
}  // namespace detail

}  // namespace corvane::matrixapi
