/*
 * Opens addresses with xdg-open, and shows a file by asking the file manager over D-Bus to select
 * it. Revealing turns the path into a file URI, waits for the D-Bus reply, and falls back to
 * xdg-open on the parent folder if that call fails. Failures come back as a Status carrying GLib's
 * message when there is one.
 */
#include "platform/linux/desktop_facilities_linux.h"

#include <gio/gio.h>

#include <filesystem>

namespace pelvar {

namespace {

// The address travels as one argument of its own: no shell ever reads it.
Status spawn_xdg_open(const std::string& target) {
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(target.c_str()), nullptr};
    GError* error = nullptr;
    // Success means only that the process started. Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps
    // the child itself, and its exit status is not looked at here.
    gboolean started = g_spawn_async(nullptr, argv, nullptr,
                                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH |
                                                              G_SPAWN_STDOUT_TO_DEV_NULL |
                                                              G_SPAWN_STDERR_TO_DEV_NULL),
                                     nullptr, nullptr, nullptr, &error);
    if (!started) {
        std::string text = error ? error->message : "xdg-open could not be started";
        g_clear_error(&error);
        return fail(text);
    }
    return ok();
}

Status show_items(const std::string& file_uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string text = error ? error->message : "no session bus";
        g_clear_error(&error);
        return fail(text);
    }
    const gchar* uris[] = {file_uri.c_str(), nullptr};
    // Blocks the caller for at most 2000 ms. NO_AUTO_START keeps the bus from launching a file
    // manager for this call, so with none running it fails and reveal() opens the folder instead.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        std::string text = error ? error->message : "ShowItems failed";
        g_clear_error(&error);
        return fail(text);
    }
    g_variant_unref(reply);
    return ok();
}

}  // namespace

Status LinuxOpener::open_url(const std::string& url) { return spawn_xdg_open(url); }

Status LinuxOpener::reveal(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    std::string file_uri = uri;
    g_free(uri);
    g_object_unref(file);
    if (show_items(file_uri)) return ok();
    // Without a file manager that selects items, the folder itself is the next best thing.
    return spawn_xdg_open(path.parent_path().string());
}

}  // namespace pelvar
