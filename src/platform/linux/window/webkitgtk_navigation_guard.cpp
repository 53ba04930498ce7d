/*
 * Tells the default WebKit context where the guard extension lies and which app address its web
 * processes receive. Installing finds the library's folder, stores it with the address in one
 * process-wide record and connects a signal handler once. The handler reads that record each time
 * WebKit prepares web processes, so a changed address reaches those initialized afterwards.
 */
#include "platform/linux/window/webkitgtk_navigation_guard.h"

#include <webkit2/webkit2.h>

#include "platform/linux/app/process_info_linux.h"
#include "platform/linux/base/glib_ptr.h"
#include "platform/linux/page/web_extension/navigation_guard_protocol.h"

namespace pelvar {

namespace {

struct GuardSetup {
    std::string folder;
    std::string app_url;
};

GuardSetup& setup() {
    static GuardSetup value;
    return value;
}

// WebKit takes one extensions folder per context; the guard's is the one.
void on_initialize_web_extensions(WebKitWebContext* context, gpointer) noexcept {
    const auto& guard = setup();
    webkit_web_context_set_web_extensions_directory(context, guard.folder.c_str());
    // The new variant has a floating reference, which the context takes over, so nothing is
    // released here.
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new(navigation_guard::kInitType, guard.app_url.c_str()));
}

bool has_extension(const std::string& folder) {
    GCharPtr path(g_build_filename(folder.c_str(), navigation_guard::kLibraryName, nullptr));
    return g_file_test(path.get(), G_FILE_TEST_IS_REGULAR);
}

// Tries both places relative to the executable, not the working directory; the first holding the
// library wins, and empty means none.
std::string navigation_guard_folder() {
    const std::string program = program_path();
    if (program.empty()) return {};
    GCharPtr own_folder(g_path_get_dirname(program.c_str()));
    for (const char* relative : {PELVAR_WEB_EXTENSIONS_FROM_BINDIR, navigation_guard::kBuildTreeFolder}) {
        GCharPtr joined(g_build_filename(own_folder.get(), relative, nullptr));
        GCharPtr folder(g_canonicalize_filename(joined.get(), nullptr));
        if (has_extension(folder.get())) return folder.get();
    }
    return {};
}

}  // namespace

void install_navigation_guard(const std::string& app_url) {
    static bool connected = false;
    auto& guard = setup();
    if (!connected) {
        guard.folder = navigation_guard_folder();
        // Leaving `connected` false here lets a later call search again.
        if (guard.folder.empty()) return;
    }
    guard.app_url = app_url;
    if (connected) return;
    connected = true;
    g_signal_connect_after(webkit_web_context_get_default(), "initialize-web-extensions",
                           G_CALLBACK(on_initialize_web_extensions), nullptr);
}

}  // namespace pelvar
