/*
 * Binds each member to its key through one record reader; the order of the calls is also the order
 * of the array form, so swapping two calls changes what an array means.
 */
#include "handlers/gateway/chat_input.h"

#include "core/json_args.h"

namespace handlers::gateway {

core::Result<GatewayChatInput> GatewayChatInput::from_json(const core::Json& json) {
    core::RecordReader reader(json, "GatewayChatInput", 4);
    GatewayChatInput out;
    reader.field("request_id", out.request_id)
        .field("provider_id", out.provider_id)
        .field("model", out.model)
        .field("payload", out.payload);
    return reader.finish(std::move(out));
}

}  // namespace handlers::gateway
