// Fake outside web sites on 127.0.0.1 for the image services and the web search:
//   FakeBing:      image creation (POST /images/create answering 302 with a location holding the
//                  request id, or another status; the landing page; the result page polled at
//                  /images/create/async/results/<id>, scripted replies in turn, the last repeating)
//                  and image search (GET /images/async, a scripted page).
//   FakeLeonardo:  the GraphQL endpoint POST /v1/graphql (one accepted token; a wrong one gets 401
//                  with GraphQL errors and no data; generation states in turn, the last repeating)
//                  and the web application's sign-in pages: /auth/login moves on to "/", and
//                  /api/auth/session holds the session in a hidden element.
//   FakeSearchSite: an HTML web-search page at /html/ listing scripted targets as "uddg=" links,
//                  and result pages at paths of one's choosing; the search page and any page can
//                  be slow (answered after a delay) or oversized (streamed in pieces).
// Every request is recorded; a test may script further routes on server().
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "kit/fake_http_server.h"

namespace testkit {

class FakeBing {
public:
    FakeBing();
    FakeBing(const FakeBing&) = delete;
    FakeBing& operator=(const FakeBing&) = delete;

    std::string base_url() const { return server_.base_url(); }
    FakeHttpServer& server() { return server_; }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

    static constexpr const char* kRequestId = "1-abc";
    // The statuses of the two creation requests (rt=4 first, then rt=3); 302 redirects.
    void set_creation_statuses(int first, int second);
    // The location of the redirect; none leaves the header out.
    void set_location(std::optional<std::string> location);
    // The result page's replies, in turn (the last repeats).
    void set_results(std::vector<Reply> replies);
    // The search page's body.
    void set_search_page(std::string body);

    // A result page with an img of each address.
    static std::string result_page(const std::vector<std::string>& sources);
    // One search result as the search page writes it (HTML-escaped JSON in an attribute).
    static std::string search_item(const std::string& murl, const std::string& title);

private:
    FakeHttpServer server_;
    int first_status_ = 302;
    int second_status_ = 302;
    std::optional<std::string> location_;
};

struct LeonardoScript;

class FakeLeonardo {
public:
    explicit FakeLeonardo(std::string token = "leo-token");
    FakeLeonardo(const FakeLeonardo&) = delete;
    FakeLeonardo& operator=(const FakeLeonardo&) = delete;

    std::string base_url() const { return server_.base_url(); }
    std::string graphql_url() const { return server_.base_url() + "/v1/graphql"; }
    FakeHttpServer& server() { return server_; }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

    static constexpr const char* kGenerationId = "gen-7f3a";
    // The generation's states as the feed answers them, in turn (the last repeats): each the first
    // element of "generations"; an empty list answers no generation.
    void set_generations(std::vector<core::Json> generations);
    // From now on the creation mutation answers this body with status 200 (GraphQL errors).
    void answer_creation(core::Json body);
    // The session object the session page holds, and the raw text of its hidden element.
    static core::Json session();
    void set_session_text(std::string text);

private:
    std::shared_ptr<LeonardoScript> script_;
    FakeHttpServer server_;
    std::string token_;
};

class FakeSearchSite {
public:
    FakeSearchSite();
    FakeSearchSite(const FakeSearchSite&) = delete;
    FakeSearchSite& operator=(const FakeSearchSite&) = delete;

    std::string base_url() const { return server_.base_url(); }
    FakeHttpServer& server() { return server_; }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

    // The search page lists these targets as "uddg=" links, in order.
    void set_targets(const std::vector<std::string>& targets);
    // The search page as given.
    void set_search_page(std::string body);
    // The search page answered after `delay`.
    void set_search_delay(std::chrono::milliseconds delay);
    // A search page of `bytes` bytes, streamed in pieces of 64 KiB.
    void set_oversized_search(std::size_t bytes);
    // A result page at `path` ("/a"), answered after `delay`; a page of `oversized` bytes is
    // streamed in pieces of 64 KiB instead.
    void add_page(const std::string& path, std::string html, std::chrono::milliseconds delay = {});
    void add_oversized_page(const std::string& path, std::size_t bytes);
    // The address of a page of this site.
    std::string url(const std::string& path) const { return server_.base_url() + path; }

    // An article page whose title and body text are given.
    static std::string article_page(const std::string& title, const std::string& text);

private:
    FakeHttpServer server_;
    std::string search_body_;
    std::chrono::milliseconds search_delay_{0};
};

}  // namespace testkit
