/*
 * Makes the default web context's cookies outlast the process, by creating a per-user folder named
 * after the program's identifier and pointing the cookie manager at a file in it.
 */
#include "platform/linux/webkitgtk_website_data.h"

#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include "platform/linux/glib_ptr.h"
#include "shell/settings.h"

namespace pelvar {

std::string website_data_folder() {
    GCharPtr folder(g_build_filename(g_get_user_data_dir(), embedded_settings().identifier.c_str(), nullptr));
    return folder.get();
}

void keep_website_data() {
    static bool done = false;
    if (done) return;
    // Set before the work, so a folder that cannot be made is not tried again in this run.
    done = true;
    const std::string folder = website_data_folder();
    // Private to the user: the cookies are the web app's sign-in.
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return;
    GCharPtr jar(g_build_filename(folder.c_str(), "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(webkit_web_context_get_default()),
                                                 jar.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

}  // namespace pelvar
