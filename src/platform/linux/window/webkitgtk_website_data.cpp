#include "platform/linux/window/webkitgtk_website_data.h"

#include <webkit2/webkit2.h>

#include <ctime>

#include "platform/linux/base/glib_ptr.h"
#include "platform/linux/desktop/private_files_linux.h"
#include "shell/app/settings.h"

namespace pelvar {

std::string website_data_folder() {
    GCharPtr folder(g_build_filename(g_get_user_data_dir(), embedded_settings().identifier.c_str(), nullptr));
    return folder.get();
}

std::string website_cache_folder() {
    GCharPtr folder(g_build_filename(g_get_user_cache_dir(), embedded_settings().identifier.c_str(), nullptr));
    return folder.get();
}

void keep_website_data() {
    static bool done = false;
    if (done) return;
    done = true;
    // Private to the user: the cookies are the web app's sign-in, and the engine keeps its
    // storage and its cache under these two folders (named after the program, which is
    // the identifier). Folders left open by an earlier version are tightened.
    (void)make_private_folder(website_cache_folder());
    if (!make_private_folder(website_data_folder())) return;
    // The engine opens a damaged jar without a word and keeps nothing in it from then on.
    auto jar = prepare_cookie_jar(website_data_folder(), std::time(nullptr));
    if (!jar) return;
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(webkit_web_context_get_default()),
                                                 jar->c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

}  // namespace pelvar
