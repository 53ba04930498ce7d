#include <gio/gio.h>

#include "platform/linux/desktop_facilities_linux.h"

namespace pelvar {

LinuxNotifier::LinuxNotifier(std::string app_name, std::string desktop_entry)
    : app_name_(std::move(app_name)), desktop_entry_(std::move(desktop_entry)) {}

Status LinuxNotifier::show(const std::string& title, const std::string& body) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string text = error ? error->message : "no session bus";
        g_clear_error(&error);
        return fail(text);
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The desktop groups the notification under the app by its desktop entry.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(desktop_entry_.c_str()));
    // Asynchronous: a slow notification server must not hold up the page.
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, desktop_entry_.c_str(),
                      title.c_str(), body.c_str(), &actions, &hints, -1),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_object_unref(bus);
    return ok();
}

}  // namespace pelvar
