// Tests for TLS: a loopback HTTPS server with a certificate made for the test, trusted only when
// the request names its authority; certificates and host names are always verified.
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "kit/child.h"
#include "kit/temp_dir.h"
#include "net/http_client.h"

namespace {

using namespace std::chrono_literals;
using net::FailureKind;
using net::Request;

class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A self-signed certificate for the address 127.0.0.1 only.
        const auto made = testkit::run_with_deadline(
            {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", (dir_ / "key.pem").string(), "-out", cert_file()},
            {}, 60s);
        ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());
        server_ = std::make_unique<httplib::SSLServer>(cert_file().c_str(), (dir_ / "key.pem").c_str());
        ASSERT_TRUE(server_->is_valid());
        server_->Get("/hello", [this](const httplib::Request&, httplib::Response& res) {
            ++served_;
            res.set_content("secure hello", "text/plain");
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!server_->is_running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    }
    void TearDown() override {
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    std::string cert_file() const { return (dir_ / "cert.pem").string(); }
    Request request(const std::string& host) const {
        Request r;
        r.url = "https://" + host + ":" + std::to_string(port_) + "/hello";
        r.timeouts.total = 20s;
        return r;
    }

    testkit::TempDir dir_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = -1;
    std::atomic<int> served_{0};
};

TEST_F(HttpsTest, TrustsTheAuthorityTheRequestNames) {
    Request r = request("127.0.0.1");
    r.ca_file = cert_file();
    const auto response = net::send(r);
    ASSERT_TRUE(response) << response.error().cause;
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->head.reason, "OK");
    EXPECT_EQ(response->body, "secure hello");
}

TEST_F(HttpsTest, RefusesACertificateNoTrustedAuthoritySigned) {
    const auto response = net::send(request("127.0.0.1"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::transport);
    EXPECT_EQ(served_.load(), 0);
}

TEST_F(HttpsTest, RefusesACertificateMadeForAnotherHost) {
    Request r = request("localhost");
    r.ca_file = cert_file();
    const auto response = net::send(r);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::transport);
    EXPECT_EQ(served_.load(), 0);
}

}  // namespace
