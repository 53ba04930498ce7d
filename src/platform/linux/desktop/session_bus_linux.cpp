/*
 * Fetches GLib's shared session bus connection, blocking while it connects, and hands the caller a
 * reference to release.
 */
#include "platform/linux/desktop/session_bus_linux.h"

namespace pelvar {

Result<GObjectPtr<GDBusConnection>> session_bus() {
    GErrorSlot error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
    if (!bus) return fail(error.message("no session bus"));
    return GObjectPtr<GDBusConnection>::adopt(bus);
}

}  // namespace pelvar
