// The open phone scan links: a table from token to the assessment a phone may add sheets to, each
// link valid for four hours from its opening on the table's clock (a steady clock; tests inject
// their own). Every lookup first drops the links that have reached that age. Tokens are 40
// lower-case hexadecimal characters from the system's random source and are compared in constant
// time, so neither guessing nor timing finds a link.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace handlers::phone_scan {

inline constexpr std::chrono::seconds kScanLinkLifetime{14'400};

// One open link: the assessment its phone reaches, the assessment's name when the link opened,
// and the account that opened it (whose ownership the store steps check).
struct ScanLink {
    std::string assessment_id;
    std::string title;
    std::string account_key;
};

using ScanClock = std::function<std::chrono::steady_clock::time_point()>;

// 40 lower-case hexadecimal characters: 20 bytes of the system's random source.
std::string new_scan_token();

class ScanLinks {
public:
    explicit ScanLinks(ScanClock clock = [] { return std::chrono::steady_clock::now(); });

    void insert(const std::string& token, ScanLink link);
    // Removes the token's link; false when there was none.
    bool remove(std::string_view token);
    // Drops every link that has reached the lifetime, then answers the token's link.
    std::optional<ScanLink> lookup(std::string_view token);
    void clear();
    // Links in the table, expired ones included (they go at the next lookup).
    std::size_t size() const;

private:
    struct Entry {
        std::string token;
        ScanLink link;
        std::chrono::steady_clock::time_point opened;
    };
    ScanClock clock_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // few at a time: every lookup compares each token in full
};

}  // namespace handlers::phone_scan
