// Process clean-up against real processes: fake servers (dz_fake_port_server started through a
// link named like the older model server) and decoys whose command lines look alike. Most cases
// use a free port picked for the test; one drives the command itself on port 1234.
#include "handlers/kill_server/kill_server.h"

#include <csignal>
#include <thread>

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "core/process.h"
#include "kit/child.h"
#include "kit/fake_program.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"
#include "platform/listening_processes.h"

namespace {

using namespace std::chrono_literals;
using handlers::kill_server::StopPlan;

TEST(RunsProgram, MatchesOnlyAnElementNamingTheProgramItself) {
    struct Case {
        std::vector<std::string> argv;
        bool runs;
    };
    const std::vector<Case> cases = {
        {{"/opt/models/zuraze-vir-izevir", "--port", "1234"}, true},
        {{"zuraze-vir-izevir"}, true},
        {{"/usr/bin/python3", "/srv/zuraze-vir-izevir", "--port", "1234"}, true},
        {{"/opt/zuraze-vir-izevir-helper", "--port", "1234"}, false},
        {{"/usr/bin/tail", "-f", "/var/log/zuraze-vir-izevir.log"}, false},
        {{"/bin/sh", "-c", "zuraze-vir-izevir --port 1234"}, false},
        {{"/opt/zuraze-vir-izevir/server"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.empty() ? "(empty)" : c.argv.back());
        EXPECT_EQ(handlers::kill_server::runs_program(c.argv, "zuraze-vir-izevir"), c.runs);
    }
}

TEST(ListeningSockets, AreReadFromTheProcSocketTables) {
    const std::string v4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:04D2 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0\n"
        "   1: 00000000:04D2 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 222 1 0\n"
        "   2: 0100007F:04D2 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 333 1 0\n"
        "   3: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 444 1 0\n"
        "   4: garbage\n";
    const std::string v6 =
        "   0: 00000000000000000000000001000000:04D2 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000  1000        0 555 1 0\n";
    EXPECT_EQ(platform::listening_socket_inodes(v4, 1234), (std::vector<unsigned long>{111, 222}));
    EXPECT_EQ(platform::listening_socket_inodes(v4, 8080), (std::vector<unsigned long>{444}));
    EXPECT_EQ(platform::listening_socket_inodes(v6, 1234), (std::vector<unsigned long>{555}));
    EXPECT_TRUE(platform::listening_socket_inodes("", 1234).empty());
}

// A fake server under a chosen program name, started through a link to dz_fake_port_server.
class FakeServers : public ::testing::Test {
protected:
    struct Server {
        core::Child child;
        uint16_t port = 0;
    };

    Server start(const std::string& program, std::vector<std::string> options) {
        const std::filesystem::path link = temp_ / program;
        if (!std::filesystem::exists(link)) {
            std::filesystem::create_symlink(testkit::bin_dir() / "fakes" / "dz_fake_port_server", link);
        }
        std::vector<std::string> argv = {link.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        core::Result<core::Child> child = core::Child::spawn({.argv = argv});
        if (!child) throw std::runtime_error(child.error());
        const auto line = child->read_line(30s);
        if (!line || !*line || !(*line)->starts_with("listening ")) {
            throw std::runtime_error("fake server did not start: " + child->take_stderr());
        }
        const auto port = static_cast<uint16_t>(std::stoi((*line)->substr(10)));
        return Server{std::move(*child), port};
    }

    static bool ended(Server& server) { return server.child.wait(30s).has_value(); }
    static bool still_runs(Server& server) { return !server.child.try_wait().has_value(); }

    testkit::TempDir temp_;
};

TEST_F(FakeServers, StopsTheServerOnItsPortAndSparesLookAlikes) {
    Server server = start("zuraze-vir-izevir", {"--port", "0"});
    // The same port on another loopback address, by a program with a similar name.
    Server look_alike = start("zuraze-vir-izevir-helper", {"--host", "127.0.0.2", "--port", std::to_string(server.port)});
    // The real program's name, listening elsewhere.
    Server elsewhere = start("zuraze-vir-izevir", {"--port", "0"});
    // The program's name as an argument of its own (what `pkill -f` would match), not listening.
    auto mention = core::Child::spawn({.argv = {"sh", "-c", "sleep 300; exit 0", "zuraze-vir-izevir"}});
    ASSERT_TRUE(mention);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(handlers::kill_server::stop_server_on_port(StopPlan{.port = server.port}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(ended(server));
    EXPECT_EQ(server.child.try_wait(), std::optional<int>(0));  // it got SIGTERM and shut down
    EXPECT_TRUE(still_runs(look_alike));
    EXPECT_TRUE(still_runs(elsewhere));
    EXPECT_FALSE(mention->try_wait().has_value());
}

TEST_F(FakeServers, TwoCallsAtOnceBothSeeThePortFreed) {
    Server server = start("zuraze-vir-izevir", {"--port", "0", "--linger-ms", "300"});
    core::Result<void> first, second;
    std::thread other([&] { first = handlers::kill_server::stop_server_on_port(StopPlan{.port = server.port}); });
    second = handlers::kill_server::stop_server_on_port(StopPlan{.port = server.port});
    other.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_TRUE(ended(server));
}

TEST_F(FakeServers, WaitsForAServerThatReleasesItsPortSlowly) {
    Server server = start("zuraze-vir-izevir", {"--port", "0", "--linger-ms", "2000"});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(handlers::kill_server::stop_server_on_port(StopPlan{.port = server.port}));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms);
    EXPECT_TRUE(ended(server));
}

TEST_F(FakeServers, GivesUpWhenAnUnrelatedProgramKeepsThePort) {
    Server other = start("some-other-server", {"--port", "0"});
    const auto started = std::chrono::steady_clock::now();
    const core::Result<void> stopped =
        handlers::kill_server::stop_server_on_port(StopPlan{.port = other.port, .deadline = 1s, .interval = 100ms});
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(stopped.error(), "Failed to free port " + std::to_string(other.port) + " after killing server");
    EXPECT_TRUE(still_runs(other));
}

TEST_F(FakeServers, AnswersAtOnceWhenNothingListens) {
    Server probe = start("some-other-server", {"--port", "0"});
    const uint16_t port = probe.port;
    probe.child.kill(SIGKILL);
    ASSERT_TRUE(ended(probe));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(handlers::kill_server::stop_server_on_port(StopPlan{.port = port}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(FakeServers, FindsOnlyThisUsersListenersOfThePort) {
    Server server = start("zuraze-vir-izevir", {"--port", "0"});
    const auto found = platform::find_listening_processes(server.port);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, server.child.pid());
    EXPECT_EQ(found[0].argv, (std::vector<std::string>{(temp_ / "zuraze-vir-izevir").string(), "--port", "0"}));
}

// The command itself, on the older server's own port.
TEST_F(FakeServers, KillServerFreesPort1234) {
    std::optional<Server> started;
    try {
        started.emplace(start("zuraze-vir-izevir", {"--port", "1234"}));
    } catch (const std::exception& e) {
        GTEST_SKIP() << "port 1234 is busy on this machine, so the command cannot be tried on it: " << e.what();
    }
    Server& server = *started;
    Server decoy = start("zuraze-vir-izevir-helper", {"--host", "127.0.0.2", "--port", "1234"});
    testkit::TestApp app;
    EXPECT_EQ(app.invoke("kill_server").value(), core::Json(nullptr));
    EXPECT_TRUE(ended(server));
    EXPECT_TRUE(still_runs(decoy));
}

}  // namespace
