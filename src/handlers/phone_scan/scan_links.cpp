#include "handlers/phone_scan/scan_links.h"

#include <algorithm>

#include "core/crypto.h"
#include "core/password_hash.h"

namespace handlers::phone_scan {

std::string new_scan_token() {
    static constexpr char kDigits[] = "0123456789abcdef";
    const core::Bytes bytes = core::random_bytes(20);
    std::string token;
    token.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0x0f];
    }
    return token;
}

ScanLinks::ScanLinks(ScanClock clock) : clock_(std::move(clock)) {}

void ScanLinks::insert(const std::string& token, ScanLink link) {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{token, std::move(link), clock_()});
}

bool ScanLinks::remove(std::string_view token) {
    std::lock_guard lock(mutex_);
    const auto before = entries_.size();
    std::erase_if(entries_, [&](const Entry& entry) { return core::constant_time_equals(entry.token, token); });
    return entries_.size() != before;
}

std::optional<ScanLink> ScanLinks::lookup(std::string_view token) {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    std::erase_if(entries_, [&](const Entry& entry) { return now - entry.opened >= kScanLinkLifetime; });
    std::optional<ScanLink> found;
    // Every token is compared in full, so the time taken tells nothing about which one is near.
    for (const Entry& entry : entries_) {
        if (core::constant_time_equals(entry.token, token) && !found) found = entry.link;
    }
    return found;
}

void ScanLinks::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::size_t ScanLinks::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace handlers::phone_scan
