#include <gio/gio.h>

#include <cstring>
#include <map>
#include <memory>

#include "platform/linux/base/glib_ptr.h"
#include "platform/linux/desktop/desktop_facilities_linux.h"
#include "platform/linux/desktop/session_bus_linux.h"

namespace pelvar {

LinuxNotifier::LinuxNotifier(std::string app_name, std::string desktop_entry)
    : app_name_(std::move(app_name)), desktop_entry_(std::move(desktop_entry)) {}

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// The action a server invokes when the notification itself is clicked.
constexpr const char* kDefaultAction = "default";

// What to do when one of the program's notifications is clicked, by the id the server gave
// it. Made once and kept for the life of the process: a click may come long after the
// call that showed the notification, and the subscriptions must outlive every caller.
class ClickActions {
public:
    static ClickActions& of(GDBusConnection* bus) {
        static auto* actions = new ClickActions(bus);
        return *actions;
    }

    void add(guint32 id, std::function<void()> on_click) { pending_[id] = std::move(on_click); }

private:
    explicit ClickActions(GDBusConnection* bus) : bus_(GObjectPtr<GDBusConnection>::retain(bus)) {
        // Only the notification server's own signals count: another program on the bus must
        // not be able to play the user.
        g_dbus_connection_signal_subscribe(bus, kService, kService, "ActionInvoked", kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
        g_dbus_connection_signal_subscribe(bus, kService, kService, "NotificationClosed", kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    }

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                          GVariant* parameters, gpointer data) noexcept {
        auto* self = static_cast<ClickActions*>(data);
        guint32 id = 0;
        if (std::strcmp(name, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            const gchar* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            if (std::strcmp(action, kDefaultAction) != 0) return;
        } else if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            g_variant_get(parameters, "(uu)", &id, nullptr);
        } else {
            return;
        }
        auto it = self->pending_.find(id);
        if (it == self->pending_.end()) return;
        auto on_click = std::move(it->second);
        self->pending_.erase(it);
        if (std::strcmp(name, "ActionInvoked") != 0) return;
        try {
            on_click();
        } catch (...) {
            // A click is best effort, like the notification itself.
        }
    }

    GObjectPtr<GDBusConnection> bus_;
    std::map<guint32, std::function<void()>> pending_;
};

struct NotifyCall {
    std::function<void()> on_click;
};

// A call with a callback keeps its connection alive until it is done; without one, the
// connection may close before its queue is flushed and the notification is lost.
void on_notify_done(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    auto* bus = G_DBUS_CONNECTION(source);
    GErrorSlot error;
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_finish(bus, result, error.out()));
    if (!reply || !call || !call->on_click || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(u)"))) return;
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    try {
        ClickActions::of(bus).add(id, std::move(call->on_click));
    } catch (...) {
    }
}

}  // namespace

Status LinuxNotifier::show(const std::string& title, const std::string& body) { return show(title, body, nullptr); }

Status LinuxNotifier::show(const std::string& title, const std::string& body, std::function<void()> on_click) {
    auto bus = session_bus();
    if (!bus) return fail(bus.error());
    // Subscribed before the first clickable notification is shown, so no click is missed.
    if (on_click) (void)ClickActions::of(bus->get());
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (on_click) {
        g_variant_builder_add(&actions, "s", kDefaultAction);
        g_variant_builder_add(&actions, "s", "Mostrar na pasta");
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The desktop groups the notification under the app by its desktop entry.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(desktop_entry_.c_str()));
    // Asynchronous: a slow notification server must not hold up the page.
    g_dbus_connection_call(
        bus->get(), kService, kPath, kService, "Notify",
        g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, desktop_entry_.c_str(),
                      title.c_str(), body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notify_done,
        new NotifyCall{std::move(on_click)});
    return ok();
}

}  // namespace pelvar
