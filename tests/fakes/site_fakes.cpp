// Fake outside web sites (see site_fakes.h).
#include "fakes/site_fakes.h"

#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace testkit {
namespace {

// Escapes in one pass over the input, so the ampersand of an entity just written is not escaped
// again. Single quotes stay as they are, so attributes built from the result must use double
// quotes.
std::string html_escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// Splits a body of the given size into filler pieces of at most 64 KiB, the last one holding the
// rest: 150,000 bytes give 65,536, 65,536 and 18,928. Zero bytes give no pieces.
std::vector<std::string> pieces_of(std::size_t bytes) {
    constexpr std::size_t kPiece = 64 * 1024;
    std::vector<std::string> pieces;
    for (std::size_t left = bytes; left > 0;) {
        const std::size_t size = std::min(left, kPiece);
        pieces.emplace_back(size, 'x');
        left -= size;
    }
    return pieces;
}

Reply html(std::string body) { return Reply{200, std::move(body), "text/html; charset=utf-8"}; }

}  // namespace

// --- Bing -----------------------------------------------------------------------------------------

FakeBing::FakeBing() : location_(std::string("/images/create?q=cat&rt=4&FORM=GENCRE&id=") + kRequestId + "&nfy=1") {
    // The default script is a full successful run: both creation requests redirect to a location
    // holding kRequestId, and the result route for that same id answers one image.
    set_creation_statuses(302, 302);
    server_.on("GET", "/images/create", Reply{200, "<html>landing</html>", "text/html"});
    set_results({Reply{200, result_page({"https://tse1.example/th/id/OIG.one?w=270&h=270"}), "text/html"}});
    set_search_page("");
}

// The handler reads the statuses and the location when a request arrives, so set_location takes
// effect without registering the route again.
void FakeBing::set_creation_statuses(int first, int second) {
    first_status_ = first;
    second_status_ = second;
    server_.on("POST", "/images/create", [this](const RecordedRequest& request) {
        const auto rt = request.query.find("rt");
        // Only rt=3 selects the second status; any other value, or none, gets the first. After
        // set_creation_statuses(200, 302), rt=4 gets 200 without a location and rt=3 gets the
        // redirect.
        const int status = rt != request.query.end() && rt->second == "3" ? second_status_ : first_status_;
        Reply reply{status, "", "text/html"};
        if (status == 302 && location_) reply.headers.emplace_back("Location", *location_);
        return reply;
    });
}

void FakeBing::set_location(std::optional<std::string> location) { location_ = std::move(location); }

// The route is fixed to kRequestId. A test that sets a location with another id must script that
// id's result route itself.
void FakeBing::set_results(std::vector<Reply> replies) {
    server_.on_sequence("GET", std::string("/images/create/async/results/") + kRequestId, std::move(replies));
}

void FakeBing::set_search_page(std::string body) { server_.on("GET", "/images/async", html(std::move(body))); }

// Addresses go in unescaped, so the bare ampersand in the default page's address reaches the
// client as it is.
std::string FakeBing::result_page(const std::vector<std::string>& sources) {
    std::string page = "<div class=\"imgpt\">";
    for (const std::string& source : sources) page += "<img class=\"mimg\" src=\"" + source + "\" alt=\"x\"/>";
    return page + "</div>";
}

// The JSON is dumped first and escaped second, so a client must undo the HTML entities before it
// parses the attribute. The cid and turl are the same for every item.
std::string FakeBing::search_item(const std::string& murl, const std::string& title) {
    const core::Json item{{"cid", "c1"}, {"murl", murl}, {"turl", "https://tse.example/th?id=1"}, {"t", title}};
    return "<a class=\"iusc\" m=\"" + html_escape(item.dump()) + "\"></a>\n";
}

// --- Leonardo -------------------------------------------------------------------------------------

struct LeonardoScript {
    // Guards the fields below, which the setters write and the request handlers read.
    std::mutex mutex;
    // Never empty, because the feed handler indexes with size() - 1. An array as a state stands
    // for "no generation yet".
    std::vector<core::Json> generations{core::Json::array()};
    // Counts feed requests and may run past the last state; the handler clamps it when reading.
    std::size_t next = 0;
    // While unset, the creation mutation answers with kGenerationId.
    std::optional<core::Json> creation;
    std::string session_text;
};


FakeLeonardo::FakeLeonardo(std::string token)
    : script_(std::make_shared<LeonardoScript>()), token_(std::move(token)) {
    // The handlers hold their own copies of the script pointer and the token rather than this.
    // token_ is declared after server_ and so destroyed before it, which makes the copy of the
    // token necessary.
    std::shared_ptr<LeonardoScript> script = script_;
    script->session_text = session().dump();
    server_.on("POST", "/v1/graphql", [token = token_, script](const RecordedRequest& request) {
        if (header_value(request, "authorization") != "Bearer " + token) {
            return json_reply(401, core::Json{{"errors", core::Json::array({core::Json{
                                                             {"message", "Authentication hook unauthorized this request"},
                                                             {"extensions", {{"code", "access-denied"}}}}})}});
        }
        // Parsing without exceptions turns a malformed body into a non-object, which leaves the
        // operation name empty and ends in the "unknown operation" reply.
        const core::Json body = core::Json::parse(request.body, nullptr, false);
        const std::string operation = body.is_object() ? body.value("operationName", "") : "";
        std::lock_guard lock(script->mutex);
        if (operation == "CreateSDGenerationJob") {
            if (script->creation) return json_reply(200, *script->creation);
            return json_reply(200, core::Json{{"data", {{"sdGenerationJob", {{"generationId", kGenerationId},
                                                                             {"__typename", "SDGenerationOutput"}}}}}});
        }
        if (operation == "GetAIGenerationFeed") {
            // Repeats the last state once the list is used up: with two states, successive
            // requests read indexes 0, 1, 1 and so on.
            const core::Json& state = script->generations[std::min(script->next, script->generations.size() - 1)];
            ++script->next;
            core::Json generations = core::Json::array();
            // An array state leaves the list empty; any other value becomes its single element.
            if (!state.is_array()) generations.push_back(state);
            return json_reply(200, core::Json{{"data", {{"generations", generations}}}});
        }
        return json_reply(200, core::Json{{"errors", core::Json::array({core::Json{{"message", "unknown operation"}}})}});
    });
    // The page moves on to the home page 50 ms after loading, with no input from a user.
    server_.on("GET", "/auth/login", html(R"(<!doctype html><html><body><h1>Sign in</h1><script>
      window.addEventListener("load", () => setTimeout(() => { location.href = "/"; }, 50));
    </script></body></html>)"));
    server_.on("GET", "/", html("<!doctype html><html><body><h1>Home</h1></body></html>"));
    server_.on("GET", "/api/auth/session", [script](const RecordedRequest&) {
        std::string text;
        {
            // Only the copy needs the lock; the page is built after it is released.
            std::lock_guard lock(script->mutex);
            text = script->session_text;
        }
        // The page reports once the sign-in script has taken the session.
        return html("<!doctype html><html><body><div hidden=\"true\">" + html_escape(text) +
                    "</div><script>const t = setInterval(() => { if (window.leo_login_data) { clearInterval(t); "
                    "fetch('/taken'); } }, 50);</script></body></html>");
    });
    server_.on("GET", "/taken", Reply{200, "", "text/plain"});
}

void FakeLeonardo::set_generations(std::vector<core::Json> generations) {
    std::shared_ptr<LeonardoScript> script = script_;
    std::lock_guard lock(script->mutex);
    script->generations = std::move(generations);
    // Keeps the list non-empty, so an empty argument means a feed that shows no generation.
    if (script->generations.empty()) script->generations.push_back(core::Json::array());
    // A new list starts from its first state, however many feed requests came before.
    script->next = 0;
}

void FakeLeonardo::answer_creation(core::Json body) {
    std::shared_ptr<LeonardoScript> script = script_;
    std::lock_guard lock(script->mutex);
    script->creation = std::move(body);
}

// The access token equals the constructor's default. A fake built with another token needs
// set_session_text for its session page to hand out a token that the GraphQL route accepts.
core::Json FakeLeonardo::session() {
    return core::Json{{"user", {{"email", "ann@school.org"}, {"id", "u-1"}}},
                      {"accessToken", "leo-token"},
                      {"expires", "2027-01-01T00:00:00.000Z"}};
}

// The text need not be JSON. It is stored raw and escaped when the page is served, so the next
// load of the session page shows it.
void FakeLeonardo::set_session_text(std::string text) {
    std::shared_ptr<LeonardoScript> script = script_;
    std::lock_guard lock(script->mutex);
    script->session_text = std::move(text);
}

// --- The search site ------------------------------------------------------------------------------

FakeSearchSite::FakeSearchSite() {
    // Body and delay are read for each request, so the setters act on later searches without
    // touching the route. Until one sets a body, the page is empty.
    server_.on("GET", "/html/", [this](const RecordedRequest&) {
        if (search_delay_.count() > 0) std::this_thread::sleep_for(search_delay_);
        return html(search_body_);
    });
}

void FakeSearchSite::set_targets(const std::vector<std::string>& targets) {
    std::string body = "<!doctype html><html><body><div class=\"results\">\n";
    for (const std::string& target : targets) {
        // The target is percent-encoded so that its own ampersands do not end the uddg value. The
        // separator before rut is written as an entity because it stands inside an HTML attribute.
        body += "<a class=\"result__a\" href=\"//search.example/l/?uddg=" + core::percent_encode(target) +
                "&amp;rut=abc\">" + html_escape(target) + "</a>\n";
    }
    search_body_ = body + "</div></body></html>";
}

void FakeSearchSite::set_search_page(std::string body) { search_body_ = std::move(body); }

void FakeSearchSite::set_search_delay(std::chrono::milliseconds delay) { search_delay_ = delay; }

// Registers a fixed reply for the search route, which uses neither search_body_ nor search_delay_.
void FakeSearchSite::set_oversized_search(std::size_t bytes) {
    Reply reply{200, "", "text/html"};
    reply.chunks = pieces_of(bytes);
    server_.on("GET", "/html/", reply);
}

// Each page's handler owns its text and delay, independent of the search page's delay. The
// parameter is not called html as in the header, since that would hide the html() helper called
// inside.
void FakeSearchSite::add_page(const std::string& path, std::string html_text, std::chrono::milliseconds delay) {
    server_.on("GET", path, [body = std::move(html_text), delay](const RecordedRequest&) {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        return html(body);
    });
}

void FakeSearchSite::add_oversized_page(const std::string& path, std::size_t bytes) {
    Reply reply{200, "", "text/html"};
    reply.chunks = pieces_of(bytes);
    server_.on("GET", path, reply);
}

// The menu text stands outside the article element, so a reader that takes the whole body also
// picks up "Menu".
std::string FakeSearchSite::article_page(const std::string& title, const std::string& text) {
    return "<!doctype html><html><head><title>" + html_escape(title) + "</title></head><body><nav>Menu</nav><article>" +
           html_escape(text) + "</article></body></html>";
}

}  // namespace testkit
