// dz_fake_port_server: a stand-in for a local server that holds a TCP port. It listens on
// --host (127.0.0.1) and --port (0 picks a free one), prints "listening <port>" once it does, and
// on SIGTERM waits --linger-ms (0) before it closes the port and exits, as a server that shuts
// down slowly would. Tests start it under other names (through a link) to play a given program.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 0;
    long linger_ms = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--host") host = argv[i + 1];
        if (option == "--port") port = std::atoi(argv[i + 1]);
        if (option == "--linger-ms") linger_ms = std::atol(argv[i + 1]);
    }
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
        std::fprintf(stderr, "cannot listen: %s\n", std::strerror(errno));
        return 2;
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("listening %d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    int signal = 0;
    sigwait(&term, &signal);
    const timespec pause{linger_ms / 1000, (linger_ms % 1000) * 1000000};
    nanosleep(&pause, nullptr);
    close(fd);
    return 0;
}
