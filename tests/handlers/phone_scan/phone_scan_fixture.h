// The phone scan server as its tests drive it: a TestApp whose scan server listens on 127.0.0.2
// and whose links announce that address, a link clock the test moves, and raw HTTP over loopback
// (so a test decides every header and may send a head without its body).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "handlers/phone_scan/scan_server.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"
#include "platform/lan_address.h"

#include "../upload_server/upload_server_fixture.h"

namespace phone_scan_test {

using core::Json;
using upload_test::RawReply;

// The text under `key`, or "" when there is none.
inline std::string text_at(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) return "";
    const std::string* text = object[key].get_ptr<const std::string*>();
    return text ? *text : "";
}

struct Link {
    std::string token;
    std::string url;
    int port = 0;
};

class PhoneScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<testkit::TestApp>();
        // The links' clock: real time plus what the test has moved it on by.
        auto shift = shift_;
        state_ = std::make_shared<handlers::phone_scan::AseScanState>(
            [shift] { return std::chrono::steady_clock::now() + std::chrono::seconds(shift->load()); });
        app_->shell().states().replace(state_);
    }

    void TearDown() override {
        state_->stop();
        app_.reset();
    }

    void advance(std::chrono::seconds by) { shift_->fetch_add(by.count()); }

    Json ok(const std::string& name, Json args) {
        auto reply = app_->invoke(name, std::move(args));
        EXPECT_TRUE(reply) << name << ": " << (reply ? "" : reply.error());
        return reply ? *reply : Json();
    }
    std::string error(const std::string& name, Json args) {
        auto reply = app_->invoke(name, std::move(args));
        EXPECT_FALSE(reply) << name << " should fail";
        return reply ? std::string() : reply.error();
    }

    std::string assessment(const std::string& name = "Physics") {
        return ok("ase_create_assessment", {{"name", name}, {"maxScore", 50}, {"aiProvider", "ollama"}, {"aiModel", "m"}})["id"];
    }

    Link open(const std::string& assessment_id) {
        const Json reply = ok("ase_scan_open", {{"assessmentId", assessment_id}});
        Link link;
        link.token = text_at(reply, "token");
        link.url = text_at(reply, "url");
        const std::string prefix = "http://127.0.0.2:";
        EXPECT_TRUE(link.url.starts_with(prefix)) << link.url;
        if (link.url.starts_with(prefix)) link.port = std::stoi(link.url.substr(prefix.size()));
        EXPECT_EQ(link.url, prefix + std::to_string(link.port) + "/a/" + link.token);
        return link;
    }

    RawReply get(int port, const std::string& path) {
        return upload_test::raw_exchange("127.0.0.2", port,
                                         "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n");
    }
    RawReply post(int port, const std::string& path, const std::string& body,
                  const std::string& content_type = "image/jpeg") {
        return upload_test::raw_exchange("127.0.0.2", port,
                                         "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n"
                                         "Content-Type: " + content_type + "\r\nContent-Length: " +
                                             std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // A new student under the link, as the phone sends it; the sheet's id.
    std::string student(const Link& link, const Json& body = {{"student_name", "Amy"}, {"roll_no", nullptr}}) {
        const RawReply reply = post(link.port, "/a/" + link.token + "/bundles", body.dump(), "application/json");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.status == 200 ? text_at(Json::parse(reply.body), "id") : "";
    }

    std::size_t events(const std::string& kind) {
        std::size_t count = 0;
        for (const auto& event : app_->shell().emitted()) {
            if (event.event == "ase-scan" && text_at(event.payload, "kind") == kind) ++count;
        }
        return count;
    }

    testkit::ScopedEnv lan_{std::string(platform::kLanAddressVariable), "127.0.0.2"};
    testkit::ScopedEnv host_{std::string(handlers::phone_scan::kPhoneScanHostVariable), "127.0.0.2"};
    std::shared_ptr<std::atomic<long long>> shift_ = std::make_shared<std::atomic<long long>>(0);
    std::unique_ptr<testkit::TestApp> app_;
    std::shared_ptr<handlers::phone_scan::AseScanState> state_;
};

}  // namespace phone_scan_test
