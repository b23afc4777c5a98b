// The account services of the maker's backend: profile, the provisioned OpenRouter key and its
// usage, the image-usage log, coupons and the credit balance, and a student's guardians. Each
// command is a thin wrapper over secure_api_request: one endpoint from a fixed route and at most
// one route value (percent-encoded as one path segment, so "/" and "?" stay inside it), the account
// key the front-end passes in, and the backend's reply text handed back unparsed.
//
// A 2xx reply answers its body text unchanged (an envelope saying success false included); any
// other status fails with the command's message prefix and the reply text, followed for the
// profile and the guardian list by " (Status: <code>)". Transport errors keep their own texts.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace handlers::api {

core::Result<std::string> get_user_profile_secure(const std::string& license_key);
core::Result<std::string> get_openrouter_key_secure(const std::string& license_key, const std::string& user_email,
                                                    const std::optional<std::string>& device_fingerprint,
                                                    const std::optional<std::string>& app_id);
core::Result<std::string> get_openrouter_usage_secure(const std::string& license_key, const std::string& user_email);
core::Result<std::string> log_image_usage_secure(const std::string& license_key, const std::string& user_email,
                                                 const std::string& usage_data);
core::Result<std::string> validate_coupon_secure(const std::string& license_key, const std::string& coupon_code);
core::Result<std::string> redeem_coupon_secure(const std::string& license_key, const std::string& user_email,
                                               const std::string& coupon_code);
core::Result<std::string> check_credit_balance_secure(const std::string& license_key, const std::string& user_email);
core::Result<std::string> get_guardians_secure(const std::string& license_key);
core::Result<std::string> get_guardians_by_student_secure(const std::string& license_key,
                                                          const std::string& student_id);
core::Result<std::string> add_guardian_secure(const std::string& license_key, const std::string& guardian_data);
core::Result<std::string> update_guardian_secure(const std::string& license_key, const std::string& guardian_id,
                                                 const std::string& guardian_data);
core::Result<std::string> delete_guardian_secure(const std::string& license_key, const std::string& guardian_id);

}  // namespace handlers::api
