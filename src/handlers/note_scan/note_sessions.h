// The note-scan session table: what one learner's scan session holds (the task as the phone shows
// it, the photographed pages, the status and the teacher's verdict), the table the notes server's
// routes and the commands share, and the names the sessions go by (tokens and page ids).
//
// Cuts are counted in characters (Unicode scalar values), never bytes: title 120, prompt 600,
// topic 120, learner 60, feedback 600. A kind other than exactly "draw" or "solve" is "write".
// A session lives 2,700 seconds from its opening on the table's monotonic clock (injected, so the
// rule is tested without waiting).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace handlers::note_scan {

inline constexpr std::size_t kMaxNotePages = 8;
inline constexpr std::size_t kMaxPhotoBytes = 6'291'456;  // 6 MiB, one page
inline constexpr std::chrono::seconds kSessionLifetime{2700};

using NoteClock = std::function<std::chrono::steady_clock::time_point()>;

// The task as the session keeps it, after the cuts.
struct StoredTask {
    std::string title;
    std::string prompt;
    std::string kind;  // "draw", "solve" or "write"
    std::string topic;
    std::string learner;
};

struct NotePage {
    std::string id;  // 12 lowercase hexadecimal digits
    std::string data;  // the photo exactly as uploaded
    std::string mime;  // "image/jpeg" or "image/png"
};

struct NoteVerdict {
    bool correct = false;
    std::string feedback;
    float score = 0;
};

struct NoteSession {
    StoredTask task;
    std::vector<NotePage> pages;
    std::string status = "capturing";  // "capturing", "submitted", "checking" or "done"
    std::optional<NoteVerdict> verdict;
    std::uint32_t round = 1;
    bool connected = false;
    std::chrono::steady_clock::time_point created;
};

// The table shared by the running notes server's routes and the commands. The mutex is held only
// for short sections that wait on nothing; events go out after it is released.
struct NoteSessionTable {
    explicit NoteSessionTable(NoteClock now) : clock(std::move(now)) {}

    std::mutex mutex;
    std::map<std::string, NoteSession> sessions;
    const NoteClock clock;

    // True when the session is 2,700 seconds old or older (whole seconds since its opening).
    bool expired(const NoteSession& session) const;

    // The session of `token`, or null. Every token is compared in constant time, so a peer learns
    // nothing of the tokens from how long a lookup takes. The caller holds `mutex`.
    NoteSession* find(std::string_view token);
};

// The stored task from the given fields (see the cuts above).
StoredTask stored_task(std::string_view title, std::string_view prompt, std::string_view kind, std::string_view topic,
                       std::string_view learner);

// The kind rule: "draw" and "solve" as given, "write" for anything else.
std::string stored_kind(std::string_view kind);

// 40 lowercase hexadecimal digits: one random UUID's 32 digits, then the first 8 of another's.
std::string new_session_token();

// The first 12 of the 32 digits of a random UUID.
std::string new_page_id();

// "image/jpeg" for at least 4 bytes beginning FF D8 FF, "image/png" for at least 9 bytes beginning
// with the PNG signature, nothing for anything else.
std::optional<std::string> photo_mime(std::string_view bytes);

// A 32-bit score as a JSON number that reads back as the shortest decimal of the float (0.85,
// never 0.8500000238418579).
double score_as_json_number(float score);

}  // namespace handlers::note_scan
