#include "platform/linux/window/backend_linux.h"

#include <glib.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>

#include "platform/linux/app/locale_linux.h"
#include "platform/linux/app/process_info_linux.h"
#include "platform/linux/install/appimage_identity_linux.h"
#include "platform/linux/window/web_window_linux.h"
#include "shell/app/settings.h"

namespace pelvar {

namespace {

class ShellApp : public wxApp {
public:
    explicit ShellApp(std::function<void()> started) : started_(std::move(started)) {
        // A failed wx check must never stop the user at a debugging dialog.
        wxDisableAsserts();
    }

    bool OnInit() override {
        // Nothing the program does may pop up wx's own log dialogs; it has no log.
        wxLog::EnableLogging(false);
        // wx keeps GTK from setting the locale; without it GTK's dialogs are English.
        // The menus are unaffected: their labels are the program's own.
        adopt_environment_locale();
        CallAfter(started_);
        return true;
    }

private:
    std::function<void()> started_;
};

}  // namespace

// The executable's path is read now, before an update can replace the file.
WxBackend::WxBackend() : program_(program_path()) {}
WxBackend::~WxBackend() = default;

void WxBackend::set_sinks(BackendSinks sinks) { sinks_ = std::move(sinks); }

int WxBackend::run(std::function<void()> started) {
    loop_thread_ = std::this_thread::get_id();
    auto on_started = [this, started = std::move(started)] {
        std::vector<std::function<void()>> early;
        {
            std::lock_guard lock(post_mutex_);
            loop_running_ = true;
            early.swap(early_jobs_);
        }
        started();
        for (auto& job : early) job();
    };
    // The desktop matches the window to its desktop entry (and its icon) by this name.
    g_set_prgname(embedded_settings().identifier.c_str());
    g_set_application_name(embedded_settings().product_name.c_str());
    wxApp::SetInstance(new ShellApp(std::move(on_started)));
    // wx would report a failed start in English on its log; the program says it itself.
    wxLog::EnableLogging(false);
    int argc = 1;
    char name[] = "pelvar";
    char* argv[] = {name, nullptr};
    int code = wxEntry(argc, argv);
    bool started_loop = false;
    {
        std::lock_guard lock(post_mutex_);
        started_loop = loop_running_;
    }
    if (!started_loop) {
        // The toolkit could not start: almost always no graphical session to show a window on.
        std::fprintf(stderr,
                     "%s: não foi possível abrir a janela: nenhuma tela gráfica disponível "
                     "(verifique DISPLAY ou WAYLAND_DISPLAY).\n",
                     embedded_settings().product_name.c_str());
        std::fflush(stderr);
        return 1;
    }
    return code;
}

void WxBackend::post(std::function<void()> job) {
    {
        std::lock_guard lock(post_mutex_);
        if (!loop_running_) {
            early_jobs_.push_back(std::move(job));
            return;
        }
    }
    if (wxTheApp) wxTheApp->CallAfter(std::move(job));
}

bool WxBackend::on_event_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

std::shared_ptr<WebWindow> WxBackend::find_window(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->alive()) return nullptr;
    return it->second;
}

Result<std::shared_ptr<WebWindow>> WxBackend::create_window(const WindowConfig& config) {
    if (find_window(config.label))
        return fail("a window with label `" + config.label + "` already exists");
    auto window = std::make_shared<WxWebWindow>(*this, config);
    auto built = window->build();
    if (!built) return fail(built.error());
    windows_[config.label] = window;
    return std::shared_ptr<WebWindow>(window);
}

void WxBackend::forget_window(const std::string& label) { windows_.erase(label); }

Status WxBackend::set_menu_bar(const MenuBarModel& model) {
    menu_ = model;
    enabled_overrides_.clear();
    for (auto& [label, window] : windows_) window->rebuild_menu_bar();
    return ok();
}

bool WxBackend::menu_item_enabled(const std::string& id) const {
    auto it = enabled_overrides_.find(id);
    if (it != enabled_overrides_.end()) return it->second;
    for (auto& submenu : menu_.submenus)
        for (auto& entry : submenu.entries)
            if (!entry.separator && entry.id == id) return entry.enabled;
    return true;
}

Status WxBackend::set_menu_item_enabled(const std::string& id, bool enabled) {
    // Any thread: the change is made on the event loop, in the model and in every frame.
    post([this, id, enabled] {
        enabled_overrides_[id] = enabled;
        for (auto& [label, window] : windows_) window->rebuild_menu_bar();
    });
    return ok();
}

void WxBackend::deliver_menu_event(const std::string& id) {
    if (sinks_.menu_event) sinks_.menu_event(id);
}

void WxBackend::deliver_request(IpcRequest request, Responder responder) {
    if (sinks_.request) sinks_.request(std::move(request), std::move(responder));
}

void WxBackend::exit(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

std::vector<std::string> WxBackend::launch_arguments() const { return process_arguments(); }

void WxBackend::restart(const std::vector<std::string>& args) {
    std::fflush(nullptr);
    // An AppImage is restarted through its image file, which an update may have replaced;
    // an installed program through the path it started from, where the package installer
    // has put the new file.
    auto appimage = running_appimage();
    std::string program = appimage ? *appimage : program_.empty() ? "/proc/self/exe" : program_;
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    std::_Exit(1);
}

}  // namespace pelvar
