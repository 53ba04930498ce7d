/*
 * Gets the session bus connection, blocking until GLib answers, or a failure carrying its error
 * text.
 */
#include "platform/linux/session_bus_linux.h"

namespace pelvar {

Result<GObjectPtr<GDBusConnection>> session_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string text = error ? error->message : "no session bus";
        g_clear_error(&error);
        return fail(text);
    }
    // The call returned a reference we own: adopt it, as retaining would leak one.
    return GObjectPtr<GDBusConnection>::adopt(bus);
}

}  // namespace pelvar
