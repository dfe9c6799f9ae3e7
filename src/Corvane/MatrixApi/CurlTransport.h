#pragma once
// The HTTPS transport of the homeserver client, over libcurl: certificate validation against
// the system trust store, HTTP/1.1, no proxy, a response time-out per request, connections kept
// for reuse, and cancellation through the calling thread's stop token.

#include "Corvane/MatrixApi/Client.h"

#include <string>

namespace corvane::matrixapi {

// Initialises libcurl once for the process; later calls do nothing. Throws TransportError when
// the library cannot be initialised.
void initialiseCurl();

// The HTTPS transport: certificate validation against the system trust store, HTTP/1.1, no
// proxy, the response time-out of options per request. Connections are kept for reuse:
// consecutive calls from one thread use one connection.
Transport makeCurlTransport(const RequestOptions& options);

namespace detail {
// The same transport trusting only the given CA certificates (PEM) in place of the system
// store: for tests against a local server with a throwaway CA.
Transport makeCurlTransportTrusting(const RequestOptions& options, std::string caCertificatesPem);
}  // namespace detail

}  // namespace corvane::matrixapi
