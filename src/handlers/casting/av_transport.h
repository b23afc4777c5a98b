// Controlling a renderer's AV Transport service over SOAP: SetAVTransportURI, then Play.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "handlers/casting/device_description.h"

namespace handlers::casting {

using SoapArguments = std::vector<std::pair<std::string, std::string>>;

// The SOAP request of `action` on `service_type`, with the arguments in order, their values
// escaped as XML text.
std::string soap_envelope(std::string_view service_type, std::string_view action, const SoapArguments& arguments);

// The error a failed reply carries: "UPnP error <code>: <description>" from a SOAP fault's
// UPnPError, else "HTTP <status>".
std::string soap_failure(int status, std::string_view body);

// POSTs the action to the renderer's control URL. Any 2xx reply succeeds; otherwise fails with
// soap_failure's text, or the transport's cause.
core::Result<void> invoke_action(const Renderer& renderer, std::string_view action, const SoapArguments& arguments);

// SetAVTransportURI with InstanceID 0, CurrentURI `uri` and an empty CurrentURIMetaData.
// Fails with "Failed to set AVTransportURI: <error>".
core::Result<void> set_av_transport_uri(const Renderer& renderer, std::string_view uri);

// Play with InstanceID 0 and Speed 1. Fails with "Failed to Play: <error>".
core::Result<void> play(const Renderer& renderer);

}  // namespace handlers::casting
