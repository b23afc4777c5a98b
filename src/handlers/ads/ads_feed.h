// The advertisement feed: asking the advertisement server for the adverts of the machine's place,
// the diagnostic test request, and reporting impressions to an advert's visit-registration
// address. Nothing is stored; each call asks again. Each function blocks its thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "handlers/ads/ad_records.h"
#include "handlers/ads/ads_services.h"

namespace handlers::ads {

// Reads "52.5", "-1e3", "+13.4" as a finite number; the error is the reason ("null" fails).
core::Result<double> parse_coordinate(std::string_view text);

// The feed as a record, or an error text: "Failed to get location: ", "Invalid latitude: ",
// "Invalid longitude: ", "Network error: ", "Ads API request failed: <status>",
// "Failed to get response text: " (also for a body larger than the feed cap, which is refused
// whole), "Failed to parse ads response: ". The location is looked up first; no credential is sent.
core::Result<AdsResponse> fetch_ads_feed(const AdsServices& services);

// The feed of fetch_ads_feed as compact JSON, written back from the record, or its error text.
core::Result<std::string> fetch_ads_body(const AdsServices& services);

// POSTs the fixed test body and answers the raw reply body, whatever its status
// ("Test API failed: " when no reply came).
core::Result<std::string> test_ads_api_direct(const AdsSettings& settings);

// GETs `visit_register_url`: "Ad impression tracked successfully for ad: <id>", or
// "Failed to track ad impression: " and the cause or status.
core::Result<std::string> track_ad_impression(const AdsSettings& settings, const std::string& ad_id,
                                              const std::string& visit_register_url);

// The same, when the probe finds the machine online; offline answers
// "Offline - impression for ad <id> not tracked" and sends nothing.
core::Result<std::string> track_ad_impression_if_online(const AdsServices& services, const std::string& ad_id,
                                                        const std::string& visit_register_url);

// "404 Not Found": the code and the server's reason phrase, or the standard one.
std::string status_words(int status, std::string_view reason);

}  // namespace handlers::ads
