#include "platform/linux/links/single_instance_linux.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "platform/linux/app/process_info_linux.h"
#include "platform/linux/links/instance_socket_linux.h"
#include "shell/app/settings.h"
#include "shell/links/handoff.h"

namespace pelvar {
namespace {

// The token names of X11 startup notification and of Wayland's xdg-activation.
constexpr const char* kTokenVariables[] = {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"};

// The first token the second launch passed on, in the order of kTokenVariables.
std::string activation_token(std::string_view payload) {
    std::size_t end = payload.find('\0');
    if (end == std::string_view::npos) return {};
    std::string_view fields = payload.substr(end + 1);
    for (const char* variable : kTokenVariables) {
        std::string prefix = std::string(variable) + "=";
        std::string_view rest = fields;
        while (!rest.empty()) {
            std::string_view field = rest.substr(0, rest.find('\0'));
            if (field.substr(0, prefix.size()) == prefix && field.size() > prefix.size())
                return std::string(field.substr(prefix.size()));
            rest.remove_prefix(std::min(rest.size(), field.size() + 1));
        }
    }
    return {};
}

// Hands the second launch's token to our visible windows, so that a desktop with
// focus-stealing prevention lets the focus request that follows bring the window forward.
void pass_on_activation_token(const std::string& token) {
    if (token.empty()) return;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        GtkWidget* widget = GTK_WIDGET(window);
        if (GTK_IS_DIALOG(window) || gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL ||
            !gtk_widget_get_realized(widget) || !gtk_widget_get_visible(widget))
            continue;
        gtk_window_set_startup_id(window, token.c_str());
    }
    g_list_free(toplevels);
}

}  // namespace

std::string second_launch_payload(const std::string& cwd, const std::vector<std::string>& args) {
    std::string payload = make_handoff(cwd, args);
    for (const char* variable : kTokenVariables) {
        std::string value = initial_environment_value(variable);
        if (!value.empty()) payload += std::string(variable) + "=" + value + '\0';
    }
    return payload;
}

void handle_second_launch(App app, const std::string& payload,
                          const SingleInstanceFacility::Callback& on_second_instance) {
    HandOff handoff = parse_handoff(payload);
    pass_on_activation_token(activation_token(payload));
    app.facility<DeepLinks>().offer_arguments(handoff.args);
    if (on_second_instance) on_second_instance(app, handoff.args, handoff.cwd);
}

SingleInstanceFacility::SingleInstanceFacility(Callback on_second_instance)
    : on_second_instance_(std::move(on_second_instance)) {}

SingleInstanceFacility::~SingleInstanceFacility() = default;

Status SingleInstanceFacility::init(App& app) {
    // Without a private folder for the socket this process simply runs on its own.
    auto directory = instance_directory(app.settings().identifier);
    if (!directory) return ok();

    App handle = app;
    Callback callback = on_second_instance_;
    const std::vector<std::string> args = process_arguments();
    auto claim = claim_or_hand_off(
        directory.value(), second_launch_payload(working_directory(), args), ::getuid(),
        [handle, callback](std::string payload, HandOffReply reply) {
            // Handled on the event-loop thread; the second launch ends once it was.
            handle.post([handle, callback, payload = std::move(payload), reply] {
                // A launch that stopped waiting has told its user that the link was not
                // delivered: so it stays, rather than a sign-in and a window jumping
                // forward long after.
                if (!reply.awaited()) return;
                handle_second_launch(handle, payload, callback);
                reply.acknowledge();
            });
        });
    if (!claim) return ok();
    if (claim->role == InstanceClaim::Role::handed_off) app.exit(0);
    if (claim->role == InstanceClaim::Role::unanswered) {
        const Settings& settings = app.settings();
        auto schemes = deep_link_schemes(settings.facility_settings("deep-link"));
        std::fputs(unanswered_handoff_message(settings.product_name, args, schemes).c_str(), stderr);
        app.exit(kUnansweredHandOffExitStatus);
    }
    listener_ = std::move(claim->listener);
    // The copy an installer or a restart starts must become the first instance, not hand
    // its link to this one as it goes.
    app.on_exit_cleanup([listener = std::weak_ptr(listener_)] {
        if (auto held = listener.lock()) held->release();
    });
    return ok();
}

}  // namespace pelvar

namespace pelvar::platform {

std::shared_ptr<Facility> make_single_instance_facility(SecondLaunchCallback on_second_instance) {
    return std::make_shared<SingleInstanceFacility>(std::move(on_second_instance));
}

}  // namespace pelvar::platform
