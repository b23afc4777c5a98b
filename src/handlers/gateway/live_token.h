// A short-lived Google token that allows one live (real-time voice) session, asked for with the
// key saved for "google", so the web interface never hands the key itself to the live service.
// The messages call the token a "lesson pass". Nothing is stored; a refusal is recorded as the
// key's last failure, a success does not clear it. Neither the token nor the key is logged.
//
//   gateway_gemini_live_token () -> {"token": "auth_tokens/<id>", "expires_at": RFC 3339 "+00:00"}
//       | the errors of provider_credential, "Google could not be reached: <cause>", Google's
//       "error"."message" or "Google refused the key.", "Google did not return a lesson pass."
#pragma once

#include "core/json.h"
#include "core/local_time.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::gateway {

// The request Google is sent at `now`: {"uses": 1, "expireTime": now + 4 h, "newSessionExpireTime":
// now + 5 min}, both in whole seconds (the fraction dropped) with "Z".
core::Json live_token_request(core::SysTime now);

// The command with the time of the request given; "expires_at" is now + 4 h with its fraction.
core::Result<core::Json> gemini_live_token(platform::AppHandle app, core::SysTime now);

// The command: the same at the system clock's current time.
core::Result<core::Json> gateway_gemini_live_token(platform::AppHandle app);

}  // namespace handlers::gateway
