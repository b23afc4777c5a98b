// A fake media renderer on loopback for the casting tests: an SSDP responder (a UDP socket that
// records each M-SEARCH and answers it by unicast with scripted datagrams) and renderers (a
// FakeHttpServer with a device description and an AV Transport control URL that records each
// action; on Play it fetches the URI it was given with a Range request, as a television does).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "kit/fake_http_server.h"

namespace casting_test {

// The answer a device gives to an M-SEARCH for the AV Transport service.
inline std::string ssdp_answer(const std::string& location) {
    return fmt::format(
        "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: {}\r\nSERVER: Linux UPnP/1.0 "
        "Fake/1.0\r\nST: urn:schemas-upnp-org:service:AVTransport:1\r\nUSN: uuid:{}::urn:schemas-upnp-org:service:"
        "AVTransport:1\r\n\r\n",
        location, std::hash<std::string>{}(location));
}

class SsdpResponder {
public:
    SsdpResponder() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot bind the SSDP responder");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~SsdpResponder() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    SsdpResponder(const SsdpResponder&) = delete;
    SsdpResponder& operator=(const SsdpResponder&) = delete;

    int port() const { return port_; }
    // What each M-SEARCH is answered with, one datagram each, in order.
    void answer_with(std::vector<std::string> datagrams) {
        const std::lock_guard lock(mutex_);
        answers_ = std::move(datagrams);
    }
    std::vector<std::string> searches() const {
        const std::lock_guard lock(mutex_);
        return searches_;
    }

private:
    void run() {
        std::vector<char> buffer(65536);
        while (!stop_) {
            pollfd waiting{fd_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t from_size = sizeof from;
            const ssize_t got =
                ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
            if (got < 0) continue;
            std::vector<std::string> replies;
            {
                const std::lock_guard lock(mutex_);
                searches_.emplace_back(buffer.data(), static_cast<std::size_t>(got));
                replies = answers_;
            }
            for (const std::string& reply : replies) {
                ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_size);
            }
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> answers_;
    std::vector<std::string> searches_;
    std::thread thread_;
};

// The text between <name> and </name> in a SOAP body (values are plain in these tests).
inline std::string soap_value(const std::string& body, const std::string& name) {
    const std::string open = "<" + name + ">";
    const std::size_t begin = body.find(open);
    if (begin == std::string::npos) return "<absent>";
    const std::size_t end = body.find("</" + name + ">", begin);
    return body.substr(begin + open.size(), end - begin - open.size());
}

inline std::string xml_unescape(std::string text) {
    for (const auto& [from, to] : {std::pair{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}}) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
            text.replace(at, std::string(from).size(), to);
        }
    }
    return text;
}

inline std::string description_xml(const std::string& device_type, const std::string& friendly_name,
                                   const std::string& control_url, const std::string& service_type =
                                                                       "urn:schemas-upnp-org:service:AVTransport:1") {
    return fmt::format(
        R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <device>
    <deviceType>{}</deviceType>
    <friendlyName>{}</friendlyName>
    <UDN>uuid:fake</UDN>
    <serviceList>
      <service>
        <serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceType>
        <controlURL>/rc</controlURL>
      </service>
      <service>
        <serviceType>{}</serviceType>
        <serviceId>urn:upnp-org:serviceId:AVTransport</serviceId>
        <controlURL>{}</controlURL>
        <eventSubURL>/evt</eventSubURL>
        <SCPDURL>/scpd.xml</SCPDURL>
      </service>
    </serviceList>
  </device>
</root>)",
        device_type, friendly_name, service_type, control_url);
}

// What the renderer saw of one action.
struct Action {
    std::string name;  // from SOAPAction, after '#'
    std::string body;
};

// A renderer on its own loopback HTTP server: the description at /description.xml, control at
// /control. Each action is answered 200 unless a failure is scripted for it.
class FakeRenderer {
public:
    static constexpr const char* kMediaRenderer = "urn:schemas-upnp-org:device:MediaRenderer:1";

    explicit FakeRenderer(std::string friendly_name, std::string device_type = kMediaRenderer)
        : friendly_name_(std::move(friendly_name)) {
        http_.on("GET", "/description.xml",
                 testkit::Reply{.status = 200,
                                .body = description_xml(device_type, friendly_name_, "/control"),
                                .content_type = "text/xml"});
        http_.on("POST", "/control", [this](const testkit::RecordedRequest& request) { return act(request); });
    }

    std::string location() const { return http_.base_url() + "/description.xml"; }
    std::string answer() const { return ssdp_answer(location()); }
    testkit::FakeHttpServer& http() { return http_; }

    // The action `name` is answered with this status and body from now on.
    void fail(const std::string& name, int status, std::string body) {
        const std::lock_guard lock(mutex_);
        failures_[name] = {status, std::move(body)};
    }
    std::vector<Action> actions() const {
        const std::lock_guard lock(mutex_);
        return actions_;
    }
    // The status and body of the Range request made on Play ("bytes=<range>"); status 0 before.
    std::pair<int, std::string> fetched() const {
        const std::lock_guard lock(mutex_);
        return fetched_;
    }
    std::string content_range() const {
        const std::lock_guard lock(mutex_);
        return content_range_;
    }
    void fetch_range(std::string range) {
        const std::lock_guard lock(mutex_);
        range_ = std::move(range);
    }

private:
    testkit::Reply act(const testkit::RecordedRequest& request) {
        const auto header = request.headers.find("soapaction");
        std::string name = header == request.headers.end() ? "" : header->second;
        name = name.substr(name.find('#') + 1);
        if (!name.empty() && name.back() == '"') name.pop_back();
        std::string uri;
        std::string range;
        {
            const std::lock_guard lock(mutex_);
            actions_.push_back({name, request.body});
            if (const auto failure = failures_.find(name); failure != failures_.end()) {
                return testkit::Reply{.status = failure->second.first, .body = failure->second.second,
                                      .content_type = "text/xml"};
            }
            for (const Action& action : actions_) {
                if (action.name == "SetAVTransportURI") uri = xml_unescape(soap_value(action.body, "CurrentURI"));
            }
            range = range_;
        }
        if (name == "Play" && !uri.empty()) fetch(uri, range);
        return testkit::Reply{.status = 200, .body = "<ok/>", .content_type = "text/xml"};
    }

    // Fetches `uri` with a Range header, as a television starting playback does.
    void fetch(const std::string& uri, const std::string& range) {
        const std::size_t path_start = uri.find('/', std::string("http://").size());
        httplib::Client client(uri.substr(0, path_start));
        const httplib::Result result = client.Get(uri.substr(path_start), {{"Range", "bytes=" + range}});
        const std::lock_guard lock(mutex_);
        if (!result) {
            fetched_ = {-1, httplib::to_string(result.error())};
            return;
        }
        fetched_ = {result->status, result->body};
        content_range_ = result->get_header_value("Content-Range");
    }

    std::string friendly_name_;
    testkit::FakeHttpServer http_;
    mutable std::mutex mutex_;
    std::vector<Action> actions_;
    std::map<std::string, std::pair<int, std::string>> failures_;
    std::string range_ = "2-5";
    std::pair<int, std::string> fetched_{0, ""};
    std::string content_range_;
};

}  // namespace casting_test
