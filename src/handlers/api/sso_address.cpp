// The sign-in window's address, settings, page script and admission rule.
#include "handlers/api/sso_address.h"

#include <utility>
#include <vector>

#include "core/host_name.h"
#include "core/text.h"

namespace handlers::api {

std::string signin_address(std::string_view portal, const SigninQuery& query) {
    std::vector<std::pair<std::string_view, std::string>> pairs = {
        {"device_id", query.device_id},
        {"device_name", query.device_name},
        {"platform", std::string(kSigninPlatform)},
        {"app_version", query.app_version},
        {"app_id", std::string(kSigninAppId)},
    };
    if (query.language) pairs.emplace_back("lang", *query.language);
    if (query.theme && (*query.theme == "light" || *query.theme == "dark")) pairs.emplace_back("theme", *query.theme);
    pairs.emplace_back("_t", std::to_string(query.now));

    std::string address = std::string(portal) + std::string(kSigninPath) + "?";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0) address += '&';
        address += core::percent_encode(pairs[i].first) + "=" + core::percent_encode(pairs[i].second);
    }
    return address;
}

std::string signin_device_name() { return core::host_name().value_or("Unknown Device"); }

std::string_view signin_init_script() {
    return R"JS((function () {
  console.log('🧹 Clearing web view caches for a fresh sign-in session');
  try {
    window.localStorage.clear();
    window.sessionStorage.clear();
    console.log('✅ Local and session storage cleared');
  } catch (error) {
    console.warn('⚠️ Could not clear local and session storage:', error);
  }
  const pageFetch = window.fetch;
  if (typeof pageFetch !== 'function') return;
  window.fetch = function (input, ...rest) {
    if (typeof input === 'string' && input.includes('/api/')) {
      input = input + (input.includes('?') ? '&' : '?') + '_t=' + Date.now();
    }
    return pageFetch.call(this, input, ...rest);
  };
})();
)JS";
}

platform::WindowOptions signin_window_options(const std::string& address) {
    platform::WindowOptions options;
    options.url = address;
    options.title = std::string(kSigninTitle);
    options.width = 800;
    options.height = 900;
    options.init_script = std::string(signin_init_script());
    // Each sign-in starts without the cookies and storage of an earlier one.
    options.ephemeral = true;
    return options;
}

bool completion_admitted(std::string_view window_label) {
    return window_label == kSigninLabel || window_label == "main";
}

}  // namespace handlers::api
