// The fake model-hosting site (see hub_fake.h).
#include "fakes/hub_fake.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace testkit {

FakeHub::FakeHub() = default;

void FakeHub::put(const std::string& repository, const std::string& path, HubFile file) {
    Reply reply;
    reply.status = file.status;
    reply.content_type = "application/octet-stream";
    if (file.announce_length) {
        reply.body = std::move(file.bytes);
    } else {
        for (std::size_t at = 0; at < file.bytes.size(); at += 4096) reply.chunks.push_back(file.bytes.substr(at, 4096));
        if (reply.chunks.empty()) reply.chunks.push_back("");
    }
    server_.on("GET", "/" + repository + "/resolve/main/" + path, closing(std::move(reply)));
    const std::string top = path.substr(0, path.find('/'));
    const auto entry = std::make_pair(repository, top);
    if (std::find(listed_.begin(), listed_.end(), entry) == listed_.end()) listed_.push_back(entry);
    script_listing(repository);
}

void FakeHub::script_listing(const std::string& repository) {
    core::Json entries = core::Json::array();
    for (const auto& [repo, top] : listed_) {
        if (repo != repository) continue;
        entries.push_back({{"type", top.find('.') == std::string::npos ? "directory" : "file"}, {"path", top}});
    }
    server_.on("GET", "/api/models/" + repository + "/tree/main", json_reply(200, entries));
}

std::size_t FakeHub::requests_for(const std::string& path) const {
    const auto all = server_.requests();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const RecordedRequest& r) { return r.path == path; }));
}

RawReply broken_hub_reply(const std::string& body, std::size_t announced, std::size_t sent, bool stall) {
    RawReply reply;
    reply.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                  std::to_string(announced) + "\r\nConnection: close\r\n\r\n" + body.substr(0, sent);
    reply.hold_open = stall;
    return reply;
}

}  // namespace testkit
