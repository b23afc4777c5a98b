// dz_slow_resolver: a shared library that makes name lookups of one host slow. Loaded before the
// C library (linked into a test program, or through LD_PRELOAD), its getaddrinfo waits
// kSlowResolveDelay for the host "slow.invalid" and then answers 127.0.0.1; every other name goes
// to the C library's own getaddrinfo. It lets tests show that a slow lookup holds back neither a
// cancel nor a time-out.
#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "fakes/slow_resolver.h"

namespace {

using GetAddrInfo = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

GetAddrInfo real_getaddrinfo() {
    static const auto real = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) long dz_slow_resolve_delay_ms() { return kSlowResolveDelayMs; }

__attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service,
                                                       const struct addrinfo* hints, struct addrinfo** out) {
    if (node != nullptr && std::strcmp(node, kSlowHost) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSlowResolveDelayMs));
        node = "127.0.0.1";
    }
    return real_getaddrinfo()(node, service, hints, out);
}

}  // extern "C"
