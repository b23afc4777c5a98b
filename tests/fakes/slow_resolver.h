// The slow name lookup of dz_slow_resolver (slow_resolver.cpp): which host is slow, and how slow.
#pragma once

// Looking this host up takes kSlowResolveDelayMs, then answers 127.0.0.1.
inline constexpr char kSlowHost[] = "slow.invalid";
inline constexpr long kSlowResolveDelayMs = 8000;

extern "C" {
// The delay the loaded library applies; calling it also proves the library is linked in.
long dz_slow_resolve_delay_ms();
}
