// The transfer engine under send, stream, download and stream_async (internal to net): every
// exchange runs on one process-wide transfer thread, hop by hop through followed redirects, and
// hands the final head and the body to a sink as they arrive.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "net/http_types.h"

namespace net::detail {

// Called on the transfer thread; they must not block, since every exchange waits for them.
struct Sink {
    std::function<bool(const ResponseHead&)> on_head;  // false stops the exchange
    std::function<bool(std::string_view)> on_data;     // false stops the exchange
    // Asked before each piece of the body: true holds the body back (the transfer pauses) until
    // `resume` is called. May be empty.
    std::function<bool()> full;
};

class Transfer;

// Checks `request` and starts it on the transfer thread; a request refused up front gives a
// transfer that has already ended. `request` must stay alive and unchanged until the transfer
// ends (an owning pointer keeps it so). `on_end`, when set, runs on the transfer thread (or here,
// for a refused request) once the result is in place.
std::shared_ptr<Transfer> start_transfer(std::shared_ptr<const Request> request, Sink sink,
                                         std::function<void()> on_end = {});

// Ends the transfer as cancelled, unless it already ended; the transfer thread sees it at once.
void cancel_transfer(Transfer& transfer);
// Lets a transfer held back by `Sink::full` go on.
void resume_transfer(Transfer& transfer);
bool transfer_ended(const Transfer& transfer);
// True if the transfer ended within `timeout`.
bool wait_transfer_for(const Transfer& transfer, std::chrono::nanoseconds timeout);
// Waits for the end. Gives the final head once the body ended; a sink that stopped the exchange,
// a cancelled token or `cancel_transfer` give FailureKind::cancelled. Rethrows what a sink threw.
HttpResult<ResponseHead> transfer_result(const Transfer& transfer);

// Runs `request` to its end with `sink`'s callbacks on the calling thread: pieces wait in a
// queue of the call (the transfer pauses while it is full) and an exception a callback throws
// ends the exchange and comes out of this call.
HttpResult<ResponseHead> run_transfer(const Request& request, const Sink& sink);

}  // namespace net::detail
