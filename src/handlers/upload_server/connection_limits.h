// The limits the phone upload server keeps on every connection: the servers' common rules
// (net/server_limits.h) under the names the upload server gives them.
#pragma once

#include "net/server_limits.h"

namespace handlers::upload_server {

using ConnectionLimits = net::ServerLimits;
using net::Admission;
using net::admit_connection;
using net::body_deadline;
using net::head_end;
using net::kMaxHeadBytes;

}  // namespace handlers::upload_server
