// The HTTPS homeserver double of the end-to-end tests as a process of its own, for the send
// benchmark: it answers the read of an event with a plain text message, as Synapse gives it, and
// every other request with 200 and {"event_id":"$bench"}, writes its CA
// certificate to DIR/ca.pem and then its port to DIR/port, and runs until standard input closes.
//
//     corvane_bench_homeserver DIR

#include "support/HomeserverDouble.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::cerr << "usage: corvane_bench_homeserver DIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    corvane::e2e::HomeserverDouble server;
    server.otherwise([](const corvane::e2e::RecordedRequest& request) {
        return corvane::e2e::originalMessageAnswer(request).value_or(
            corvane::e2e::ScriptedResponse::json(200, R"({"event_id":"$bench"})"));
    });
    std::ofstream(dir + "/ca.pem") << server.caCertificatePem();
    // Written last and renamed into place, so a reader that sees the port sees the CA too.
    std::ofstream(dir + "/port.tmp") << server.port() << "\n";
    std::rename((dir + "/port.tmp").c_str(), (dir + "/port").c_str());
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    std::cout << server.requests().size() << " requests answered\n";
    return 0;
}
