#include "signin/redeem.h"

#include <cstdlib>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "shell/app/platform.h"
#include "shell/base/utf8.h"
#include "shell/net/http_client.h"
#include "shell/net/http_status.h"
#include "shell/net/url.h"
#include "shell/window/main_window.h"

namespace pelvar::signin {

// The same rule as the web app's address: the variable when set and valid UTF-8, else the
// fallback, with every trailing "/" removed.
std::string api_base_url_from(const char* api_env_value, const std::string& base) {
    return base_url_from(api_env_value, base);
}

std::string api_base_url() {
    const auto value = platform::environment_value("PELVAR_API_URL");
    return api_base_url_from(value ? value->c_str() : nullptr, base_url());
}

Result<std::string> redeem_with_service(const std::string& api_base, const std::string& code) {
    auto endpoint = url::parse_absolute(api_base + "/api/desktop/redeem");
    if (!endpoint) return fail(endpoint.error());
    auto request = url::append_query_pair(std::move(endpoint.value()), "code", code);

    // The client as it comes: no header of ours (libcurl sends "Accept: */*") and no time
    // limit, only the client's own rule against stalled transfers.
    std::optional<long> status;
    std::string text;
    http::Options options;
    options.max_body = kRedeemAnswerLimit;
    auto reply = http::get(
        request.href, options,
        [&status](const http::Head& head) {
            status = head.status;
            return true;
        },
        [&text](std::span<const std::uint8_t> chunk) { text.append(chunk.begin(), chunk.end()); });
    // Only a missing response, or an answer past the bound, is the client's error to
    // report; a body that breaks off otherwise after the head arrived counts as unreadable.
    if (!reply) {
        if (!status || reply.error() == http::body_too_large(kRedeemAnswerLimit)) return fail(reply.error());
        text.clear();
    }

    const long status_code = status.value_or(0);
    // An unreadable or non-JSON body counts as null: it has neither member.
    auto body = nlohmann::json::parse(text, nullptr, false);
    auto member = [&body](const char* name) -> const nlohmann::json* {
        if (!body.is_object()) return nullptr;
        auto it = body.find(name);
        return it != body.end() && it->is_string() ? &*it : nullptr;
    };
    bool success = status_code >= 200 && status_code <= 299;
    if (const auto* address = member("url"); success && address) {
        auto target = url::parse_absolute(address->get<std::string>());
        if (!target) return fail(target.error());
        return target->href;
    }
    if (const auto* error = member("error")) return fail(error->get<std::string>());
    return fail("HTTP " + http_status_text(status_code));
}

std::string failure_message(std::string_view reason) {
    // The reason may quote server or library bytes; the dialog takes only valid UTF-8, and
    // a dialog with megabytes of text holds the event loop for seconds.
    std::string text = to_valid_utf8(reason);
    if (text.size() > kDialogReasonLimit) {
        std::size_t cut = kDialogReasonLimit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
        text += "…";
    }
    return "Não consegui entrar com o código: " + text;
}

void redeem_code(App app, std::string code, const CreateMainWindow& create_main_window) {
    auto window = app.window(kMainWindowLabel);
    if (!window) {
        auto created = create_main_window(app);
        if (!created) return;
        window = created.value();
    }
    auto outcome = redeem_with_service(api_base_url(), code);
    if (!outcome) {
        app.facility<Dialogs>().show_error("Pelvar", failure_message(outcome.error()));
        return;
    }
    // The navigation policy still decides on the address; failures change nothing here.
    (void)window->load_url(outcome.value());
    (void)window->focus();
}

}  // namespace pelvar::signin
