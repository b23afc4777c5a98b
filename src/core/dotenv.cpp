// The .env reader: finding the file, the safety checks, and a small parser for the usual syntax.
#include "core/dotenv.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {
namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string name;
    std::string value;
};

enum class Step { kEntry, kEnd, kError };

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '.';
}

// Reads the statements of one .env text, one at a time.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Step next(Entry& entry) {
        skip_blank_lines_and_comments();
        if (at_end()) return Step::kEnd;

        if (text_.substr(pos_).starts_with("export") && pos_ + 6 < text_.size() &&
            (text_[pos_ + 6] == ' ' || text_[pos_ + 6] == '\t')) {
            pos_ += 6;
            skip_blanks();
        }

        if (at_end() || !is_name_start(peek())) return Step::kError;
        const size_t name_start = pos_;
        while (!at_end() && is_name_char(peek())) ++pos_;
        entry.name = std::string(text_.substr(name_start, pos_ - name_start));

        skip_blanks();
        if (at_end() || peek() != '=') return Step::kError;
        ++pos_;
        const size_t value_start = pos_;
        skip_blanks();

        bool ok = false;
        if (!at_end() && peek() == '\'') {
            ok = read_single_quoted(entry.value) && finish_line();
        } else if (!at_end() && peek() == '"') {
            ok = read_double_quoted(entry.value) && finish_line();
        } else {
            pos_ = value_start;
            entry.value = read_unquoted();
            ok = true;
        }
        // A NUL cannot be passed to setenv; treat it like any other unreadable line.
        if (!ok || entry.value.find('\0') != std::string::npos) return Step::kError;
        return Step::kEntry;
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    void skip_blanks() {
        while (!at_end() && is_blank(peek())) ++pos_;
    }

    void skip_to_next_line() {
        const size_t eol = text_.find('\n', pos_);
        pos_ = eol == std::string_view::npos ? text_.size() : eol + 1;
    }

    void skip_blank_lines_and_comments() {
        while (!at_end()) {
            skip_blanks();
            if (at_end()) return;
            if (peek() == '\n') {
                ++pos_;
            } else if (peek() == '#') {
                skip_to_next_line();
            } else {
                return;
            }
        }
    }

    // After a closing quote only white space and a comment may follow on the line.
    bool finish_line() {
        skip_blanks();
        if (at_end()) return true;
        if (peek() == '\n' || peek() == '#') {
            skip_to_next_line();
            return true;
        }
        return false;
    }

    // 'literal': everything up to the next single quote, line breaks included.
    bool read_single_quoted(std::string& value) {
        const size_t close = text_.find('\'', pos_ + 1);
        if (close == std::string_view::npos) return false;
        value = std::string(text_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
        return true;
    }

    // "escaped": \n, \r, \t, \", \\, \', \$ are decoded; any other backslash stays as written.
    bool read_double_quoted(std::string& value) {
        value.clear();
        ++pos_;
        while (!at_end()) {
            const char c = text_[pos_++];
            if (c == '"') return true;
            if (c != '\\' || at_end()) {
                value.push_back(c);
                continue;
            }
            const char escaped = text_[pos_++];
            switch (escaped) {
                case 'n': value.push_back('\n'); break;
                case 'r': value.push_back('\r'); break;
                case 't': value.push_back('\t'); break;
                case '"':
                case '\\':
                case '\'':
                case '$': value.push_back(escaped); break;
                default:
                    value.push_back('\\');
                    value.push_back(escaped);
            }
        }
        return false;  // no closing quote
    }

    // Unquoted: the rest of the line, cut at a '#' that follows white space, trimmed.
    std::string read_unquoted() {
        const size_t eol = std::min(text_.find('\n', pos_), text_.size());
        std::string_view raw = text_.substr(pos_, eol - pos_);
        pos_ = eol == text_.size() ? eol : eol + 1;
        for (size_t i = 1; i < raw.size(); ++i) {
            if (raw[i] == '#' && is_blank(raw[i - 1])) {
                raw = raw.substr(0, i);
                break;
            }
        }
        while (!raw.empty() && is_blank(raw.front())) raw.remove_prefix(1);
        while (!raw.empty() && is_blank(raw.back())) raw.remove_suffix(1);
        return std::string(raw);
    }

    std::string_view text_;
    size_t pos_ = 0;
};

// The whole file through an already open descriptor; false when a read fails.
bool read_all(int fd, std::string& out) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

// Someone else's file, or one others may write, could inject settings into our process.
bool is_safe(const struct stat& st) {
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool is_allowed(const std::string& name, std::span<const std::string_view> allowed) {
    if (name.starts_with("LD_")) return false;
    return std::ranges::find(allowed, name) != allowed.end();
}

void load_text(std::string_view text, std::span<const std::string_view> allowed, DotenvOutcome& outcome) {
    Parser parser(text);
    Entry entry;
    for (;;) {
        const Step step = parser.next(entry);
        if (step != Step::kEntry) return;
        if (!is_allowed(entry.name, allowed)) {
            outcome.skipped.push_back(entry.name);
            continue;
        }
        if (std::getenv(entry.name.c_str()) != nullptr) continue;
        if (::setenv(entry.name.c_str(), entry.value.c_str(), 0) == 0) ++outcome.set_count;
    }
}

// What opening one candidate found.
enum class Found { kNothing, kStop, kLoaded };

// Opens `candidate` without following a link and without blocking on a pipe, and decides on what
// was opened (fstat), not on what the name pointed to a moment earlier. Nothing there, or
// something other than a regular file: keep looking upwards.
Found try_file(const fs::path& candidate, std::span<const std::string_view> allowed, DotenvOutcome& outcome) {
    const int fd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Found::kNothing;
        outcome.file = candidate;
        if (errno == ELOOP) outcome.refused_unsafe = true;  // a symbolic link named .env
        return Found::kStop;                                 // there, but unreadable
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Found::kNothing;
    }
    outcome.file = candidate;
    std::string text;
    const bool safe = is_safe(st);
    const bool read_ok = safe && read_all(fd, text);
    ::close(fd);
    if (!safe) {
        outcome.refused_unsafe = true;
        return Found::kStop;
    }
    if (read_ok) load_text(text, allowed, outcome);
    return Found::kLoaded;
}

}  // namespace

DotenvOutcome load_dotenv(const fs::path& start_dir, std::span<const std::string_view> allowed) {
    DotenvOutcome outcome;
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(fs::absolute(start_dir, ec), ec);
    if (ec || folder.empty()) return outcome;
    // The first regular file named ".env" in the start folder or its parents.
    for (;;) {
        if (try_file(folder / ".env", allowed, outcome) != Found::kNothing) return outcome;
        fs::path parent = folder.parent_path();
        if (parent.empty() || parent == folder) return outcome;
        folder = std::move(parent);
    }
}

DotenvOutcome load_dotenv() {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return {};
    return load_dotenv(cwd, kDotenvNames);
}

}  // namespace core
