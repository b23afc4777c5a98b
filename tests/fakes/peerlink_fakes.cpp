// The blob providers of peerlink_fakes.h.
#include "fakes/peerlink_fakes.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "handlers/peerlink/blake3.h"
#include "handlers/peerlink/node.h"
#include "handlers/peerlink/ticket.h"
#include "handlers/peerlink/transport.h"
#include "net/server_core.h"

namespace peerlink_fakes {

namespace peerlink = handlers::peerlink;

// Runs the tool in a child whose stdout is a pipe, and blocks until one line, the ticket, has
// arrived. If the exec fails, the child exits with 127, the pipe ends, and `ticket_` stays empty
// with no exception.
Sender::Sender(const std::filesystem::path& tool, const std::filesystem::path& file) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(tool.c_str(), tool.c_str(), file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The read ends at the newline or at end of file. End of file can come only because the parent
    // has closed its own write end first.
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') ticket_ += c;
    ::close(out[0]);
}

Sender::~Sender() {
    // A failed fork leaves -1, and kill(-1) would signal every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waits for the child to end, so no zombie stays behind.
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

FaultyProvider::FaultyProvider(std::string content, Fault fault) {
    const auto identity = std::make_shared<peerlink::NodeIdentity>(peerlink::NodeIdentity::generate());
    // The ticket carries `identity`, so under WrongKey the signature is made with a key the ticket
    // does not name.
    const auto signer = std::make_shared<peerlink::NodeIdentity>(
        fault == Fault::WrongKey ? peerlink::NodeIdentity::generate() : *identity);
    // The hash is taken before WrongBytes flips the lowest bit of the last byte ('a', 0x61,
    // becomes 0x60), so ticket and bytes disagree while the length still fits. That fault needs
    // non-empty content.
    const peerlink::Blake3Hash hash = peerlink::blake3(content);
    if (fault == Fault::WrongBytes) content.back() = static_cast<char>(content.back() ^ 1);
    const auto bytes = std::make_shared<const std::string>(std::move(content));

    net::ServerSettings settings;
    settings.keep_alive = false;
    settings.name = "peerlink-fake";
    // Captures shared pointers and a value, not `this`, so a connection never reads the provider's
    // members.
    auto server = net::Server::start_raw(settings, [signer, bytes, fault](net::RawConnection& connection) {
        std::string hello(peerlink::kProtocolTag.size() + 32, '\0');
        // One read may return only part of the message, and the signature must cover all of it.
        for (std::size_t got = 0; got < hello.size();) {
            const ssize_t n = connection.read(hello.data() + got, hello.size() - got);
            if (n <= 0) return;
            got += static_cast<std::size_t>(n);
        }
        const auto signature = signer->sign(hello);
        connection.write_all(std::string_view(reinterpret_cast<const char*>(signature.data()), 64));
        char request[33];
        for (std::size_t got = 0; got < sizeof request;) {
            const ssize_t n = connection.read(request + got, sizeof request - got);
            if (n <= 0) return;
            got += static_cast<std::size_t>(n);
        }
        std::string length(8, '\0');
        // Lowest byte first: 300 bytes (0x012C) go out as 2C 01 and six zeros.
        for (int i = 0; i < 8; ++i) length[i] = static_cast<char>(bytes->size() >> (8 * i));
        // The explicit length matters: a view of "\0" without it would be empty.
        connection.write_all(std::string_view("\0", 1));
        connection.write_all(length);
        if (fault == Fault::EarlyClose) return;
        if (fault == Fault::Stall) {
            connection.write_all(std::string_view(*bytes).substr(0, bytes->size() / 2));
            char sink[64];
            // Holds the connection until the client gives up (or the server stops).
            while (connection.read(sink, sizeof sink) > 0) {
            }
            return;
        }
        connection.write_all(*bytes);
    });
    if (!server) throw std::runtime_error(server.error());
    server_ = std::move(*server);
    peerlink::BlobTicket ticket;
    ticket.endpoint_id = identity->public_key;
    ticket.hash = hash;
    peerlink::DirectAddress address;
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(address.ip.data(), loopback, 4);
    // The port is known only once the server runs, so the ticket is built last.
    address.port = static_cast<std::uint16_t>(server_->port());
    ticket.addresses.push_back(address);
    ticket_ = peerlink::print_ticket(ticket);
}

// Defined here, where net::Server is complete, because the header only declares it and unique_ptr
// must delete it.
FaultyProvider::~FaultyProvider() = default;

}  // namespace peerlink_fakes
