#include <gio/gio.h>

#include "platform/linux/desktop_facilities_linux.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/session_bus_linux.h"

namespace pelvar {

LinuxNotifier::LinuxNotifier(std::string app_name, std::string desktop_entry)
    : app_name_(std::move(app_name)), desktop_entry_(std::move(desktop_entry)) {}

namespace {

// A call with a callback keeps its connection alive until it is done; without one, the
// connection may close before its queue is flushed and the notification is lost.
void on_notify_done(GObject* source, GAsyncResult* result, gpointer) noexcept {
    GErrorSlot error;
    (void)GVariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
}

}  // namespace

Status LinuxNotifier::show(const std::string& title, const std::string& body) {
    auto bus = session_bus();
    if (!bus) return fail(bus.error());
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The desktop groups the notification under the app by its desktop entry.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(desktop_entry_.c_str()));
    // Asynchronous: a slow notification server must not hold up the page.
    g_dbus_connection_call(
        bus->get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, desktop_entry_.c_str(),
                      title.c_str(), body.c_str(), &actions, &hints, -1),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notify_done, nullptr);
    return ok();
}

}  // namespace pelvar
