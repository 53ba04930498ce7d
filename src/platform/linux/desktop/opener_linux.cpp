#include "platform/linux/base/glib_ptr.h"
#include "platform/linux/desktop/desktop_facilities_linux.h"
#include "platform/linux/desktop/session_bus_linux.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>

namespace pelvar {

namespace {

// The address travels as one argument of its own: no shell ever reads it.
Status spawn_xdg_open(const std::string& target) {
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(target.c_str()), nullptr};
    GErrorSlot error;
    gboolean started = g_spawn_async(nullptr, argv, nullptr,
                                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH |
                                                              G_SPAWN_STDOUT_TO_DEV_NULL |
                                                              G_SPAWN_STDERR_TO_DEV_NULL),
                                     nullptr, nullptr, nullptr, error.out());
    if (!started) return fail(error.message("xdg-open could not be started"));
    return ok();
}

struct RevealRequest {
    std::string folder;
};

void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
    GErrorSlot error;
    auto reply = GVariantPtr::adopt(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (reply) return;
    // Without a file manager that selects items, the folder itself is the next best thing.
    try {
        (void)spawn_xdg_open(request->folder);
    } catch (...) {
        // Best effort: revealing a file never reports a failure.
    }
}

}  // namespace

Status LinuxOpener::open_url(const std::string& url) { return spawn_xdg_open(url); }

Status LinuxOpener::reveal(const std::filesystem::path& path) {
    auto bus = session_bus();
    if (!bus) return spawn_xdg_open(path.parent_path().string());
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    GCharPtr uri(g_file_get_uri(file.get()));
    const gchar* uris[] = {uri.get(), nullptr};
    // Asynchronous, so a file manager that is slow to answer never holds up the window.
    g_dbus_connection_call(bus->get(), "org.freedesktop.FileManager1",
                           "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                           "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items_done,
                           new RevealRequest{path.parent_path().string()});
    return ok();
}

}  // namespace pelvar
