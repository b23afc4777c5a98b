// Pins what the secure store reads from the machine (identity, host name, random bytes) so file
// formats can be checked against golden vectors, and gives each test a fresh data directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/host_name.h"
#include "core/machine_identity.h"
#include "kit/temp_dir.h"

namespace secure_store_test {

inline constexpr const char* kMachine = "1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809";
inline constexpr const char* kHost = "Studio-Mac-07";
inline constexpr const char* kDeviceId = "duzive-studioma-1A2B3C4D-5E6";

// Random bytes 0, 1, 2, ... counting on across calls, from the moment the source is pinned.
inline void pin_counting_random_source() {
    auto next = std::make_shared<std::atomic<std::uint8_t>>(0);
    core::override_random_source([next](std::span<std::uint8_t> out) {
        for (std::uint8_t& b : out) b = next->fetch_add(1);
    });
}

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        core::override_machine_identity(std::string(kMachine));
        core::override_host_name(std::optional<std::string>(kHost));
        std::filesystem::create_directories(data_dir());
    }
    void TearDown() override {
        core::override_machine_identity(std::nullopt);
        core::override_host_name(std::nullopt);
        core::override_random_source({});
    }

    static void set_host(std::optional<std::string> host) { core::override_host_name(std::move(host)); }
    std::filesystem::path data_dir() const { return temp_.path() / "data"; }

    testkit::TempDir temp_;
};

}  // namespace secure_store_test
