/*
 * Receives sign-in links and starts a task for each one that carries a code. Links opened while
 * the program runs come through the listener, those it was started with through launch_links, and
 * both end in handle_deep_link.
 */
#include "signin/link_reception.h"

#include "shell/net/url.h"
#include "shell/window/main_window.h"

namespace pelvar::signin {

std::optional<std::string> sign_in_code(std::string_view link, const std::string& scheme) {
    auto url = url::parse_absolute(link);
    if (!url || url->scheme != scheme) return std::nullopt;
    if (url->host != "login" || !url->query) return std::nullopt;
    for (auto& [name, value] : url::parse_form(*url->query))
        if (name == "code") return value;
    return std::nullopt;
}

void handle_deep_link(App app, const std::string& link, CreateMainWindow create_main_window) {
    auto code = sign_in_code(link, deep_link_scheme(app));
    if (!code) return;
    // The task owns its app, code and callback, since the caller's arguments may be gone when it
    // runs. It is mutable so the code can be moved out.
    app.spawn([app, code = std::move(*code), create = std::move(create_main_window)]() mutable {
        redeem_code(app, std::move(code), create);
    });
}

void register_deep_links(App app, CreateMainWindow create_main_window) {
    DeepLinks& links = app.facility<DeepLinks>();
    (void)links.register_schemes();
    // Installed before the launch links are handled, so it stays in place even when reading those
    // fails.
    links.set_listener([app, create_main_window](std::vector<std::string> delivery) {
        for (const auto& link : delivery) handle_deep_link(app, link, create_main_window);
    });
    auto launched = links.launch_links();
    if (!launched) return;
    for (const auto& link : launched.value()) handle_deep_link(app, link, create_main_window);
}

void on_second_instance(App app, const std::vector<std::string>&, const std::string&) {
    auto window = app.window(kMainWindowLabel);
    if (!window) return;
    (void)window->unminimize();
    (void)window->focus();
}

}  // namespace pelvar::signin
