// peerlink-send FILE [HOST]: serves FILE as one blob on HOST (127.0.0.1 by default) at a port the
// system picks, under a fresh identity, prints the blob ticket on one line and serves until
// SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "core/whole_file.h"
#include "handlers/peerlink/blake3.h"
#include "handlers/peerlink/node.h"
#include "handlers/peerlink/ticket.h"
#include "handlers/peerlink/transport.h"
#include "net/server_core.h"

#include <arpa/inet.h>

namespace peerlink = handlers::peerlink;

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: peerlink-send FILE [HOST]\n";
        return 2;
    }
    const std::string host = argc == 3 ? argv[2] : "127.0.0.1";
    auto bytes = core::read_whole_file(argv[1]);
    if (!bytes) {
        std::cerr << "peerlink-send: " << bytes.error() << "\n";
        return 1;
    }
    // Signals are taken by sigwait below, never by a handler thread.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    const auto identity = std::make_shared<peerlink::NodeIdentity>(peerlink::NodeIdentity::generate());
    const auto store = std::make_shared<peerlink::BlobStore>();
    peerlink::BlobTicket ticket;
    ticket.endpoint_id = identity->public_key;
    ticket.hash = peerlink::blake3(*bytes);
    store->put(ticket.hash, std::make_shared<const std::string>(std::move(*bytes)));

    net::ServerSettings settings;
    settings.host = host;
    settings.keep_alive = false;
    settings.name = "peerlink-send";
    auto server = net::Server::start_raw(settings, [identity, store](net::RawConnection& connection) {
        peerlink::serve_blob_connection(connection, *identity, *store);
    });
    if (!server) {
        std::cerr << "peerlink-send: " << server.error() << "\n";
        return 1;
    }
    peerlink::DirectAddress address;
    address.v6 = host.find(':') != std::string::npos;
    if (::inet_pton(address.v6 ? AF_INET6 : AF_INET, host.c_str(), address.ip.data()) != 1) {
        std::cerr << "peerlink-send: HOST must be an IP address\n";
        return 2;
    }
    address.port = static_cast<std::uint16_t>((*server)->port());
    ticket.addresses.push_back(address);
    std::cout << peerlink::print_ticket(ticket) << std::endl;
    int signal = 0;
    sigwait(&stops, &signal);
    (*server)->stop();
    return 0;
}
