// The blocking calls' side of the transfer engine: the transfer thread puts the head and the
// pieces of the body in a queue of the call, and the calling thread hands them to the caller's
// sink. While the queue holds kQueueLimitBytes or more, the transfer pauses, so a slow reader
// holds back the server rather than filling memory.
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "net/request_checks.h"
#include "net/transfer.h"

namespace net::detail {
namespace {

constexpr std::size_t kQueueLimitBytes = std::size_t{1} << 20;

struct Piece {
    std::optional<ResponseHead> head;  // the head, else a piece of the body
    std::string data;
};

struct CallQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Piece> pieces;
    std::size_t bytes = 0;
    bool held = false;     // the transfer was told the queue is full
    bool stopped = false;  // the caller's sink asked to stop: take nothing more
    bool ended = false;

    bool push(Piece piece) {
        {
            const std::lock_guard lock(mutex);
            if (stopped) return false;
            bytes += piece.data.size();
            pieces.push_back(std::move(piece));
        }
        changed.notify_one();
        return true;
    }
};

Sink relay_to(const std::shared_ptr<CallQueue>& queue) {
    Sink relay;
    relay.on_head = [queue](const ResponseHead& head) { return queue->push(Piece{head, {}}); };
    relay.on_data = [queue](std::string_view data) { return queue->push(Piece{std::nullopt, std::string(data)}); };
    relay.full = [queue] {
        const std::lock_guard lock(queue->mutex);
        if (queue->bytes < kQueueLimitBytes) return false;
        queue->held = true;
        return true;
    };
    return relay;
}

}  // namespace

HttpResult<ResponseHead> run_transfer(const Request& request, const Sink& sink) {
    auto queue = std::make_shared<CallQueue>();
    // The call outlives the transfer (it waits for the end below), so the request is only lent.
    const std::shared_ptr<const Request> lent(std::shared_ptr<const void>(), &request);
    const auto transfer = start_transfer(lent, relay_to(queue), [queue] {
        {
            const std::lock_guard lock(queue->mutex);
            queue->ended = true;
        }
        queue->changed.notify_one();
    });

    bool stopped = false;
    std::exception_ptr thrown;
    int status = 0;
    while (true) {
        std::unique_lock lock(queue->mutex);
        queue->changed.wait(lock, [&] { return !queue->pieces.empty() || queue->ended; });
        if (queue->pieces.empty()) break;
        Piece piece = std::move(queue->pieces.front());
        queue->pieces.pop_front();
        queue->bytes -= piece.data.size();
        const bool resume = queue->held && queue->bytes < kQueueLimitBytes;
        if (resume) queue->held = false;
        lock.unlock();
        if (resume) resume_transfer(*transfer);

        try {
            if (piece.head) status = piece.head->status;
            const bool go_on = piece.head ? (!sink.on_head || sink.on_head(*piece.head))
                                          : (!sink.on_data || sink.on_data(piece.data));
            if (go_on) continue;
        } catch (...) {
            thrown = std::current_exception();
        }
        stopped = true;
        lock.lock();
        queue->stopped = true;
        queue->pieces.clear();
        queue->bytes = 0;
        lock.unlock();
        cancel_transfer(*transfer);
    }
    auto result = transfer_result(*transfer);
    if (thrown) std::rethrow_exception(thrown);
    if (stopped) return std::unexpected(make_failure(FailureKind::cancelled, "cancelled", status));
    return result;
}

}  // namespace net::detail
