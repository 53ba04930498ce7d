#include "platform/windows/window/backend_windows.h"

#include <cstdio>
#include <vector>

#include "platform/windows/base/text_windows.h"
#include "platform/windows/window/web_window_windows.h"
#include "platform/windows/window/webview2_environment.h"
#include "shell/app/settings.h"
#include "shell/install/installer_args.h"

namespace pelvar {

namespace {

constexpr const wchar_t* kMessageWindowClass = L"PelvarLoopMessages";
constexpr UINT kRunJobs = WM_APP + 1;

// Per-monitor awareness (version 2) is set in code so that the manifest stays as it is;
// a system without the call keeps what the manifest says.
void become_per_monitor_dpi_aware() {
    using Function = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    const auto function = reinterpret_cast<Function>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
    if (function) function(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

std::wstring module_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

Win32Backend::Win32Backend() : loop_thread_(GetCurrentThreadId()) {
    become_per_monitor_dpi_aware();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = message_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kMessageWindowClass;
    RegisterClassExW(&window_class);
    // A message-only window of the loop thread: the target of every post.
    message_window_ = CreateWindowExW(0, kMessageWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                                      nullptr);
    SetWindowLongPtrW(message_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32Backend::~Win32Backend() {
    close_all_web_views();
    if (message_window_) {
        SetWindowLongPtrW(message_window_, GWLP_USERDATA, 0);
        DestroyWindow(message_window_);
    }
}

void Win32Backend::set_sinks(BackendSinks sinks) { sinks_ = std::move(sinks); }

int Win32Backend::run(std::function<void()> started) {
    if (started) started();
    {
        std::lock_guard lock(jobs_mutex_);
        jobs_open_ = true;
    }
    run_jobs();
    MSG message{};
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) break;
        if (got == -1) return 1;
        dispatch(message);
    }
    close_all_web_views();
    return static_cast<int>(message.wParam);
}

void Win32Backend::post(std::function<void()> job) {
    bool wake = false;
    {
        std::lock_guard lock(jobs_mutex_);
        jobs_.push_back(std::move(job));
        if (!wake_pending_) wake = wake_pending_ = true;
    }
    // A wake that cannot be posted leaves the jobs queued for the next one.
    if (wake && !PostMessageW(message_window_, kRunJobs, 0, 0)) {
        std::lock_guard lock(jobs_mutex_);
        wake_pending_ = false;
    }
}

bool Win32Backend::on_event_loop_thread() const { return GetCurrentThreadId() == loop_thread_; }

LRESULT CALLBACK Win32Backend::message_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == kRunJobs) {
        auto* self = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) self->run_jobs();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void Win32Backend::run_jobs() {
    {
        std::lock_guard lock(jobs_mutex_);
        wake_pending_ = false;
        // Inside a job (a window being made pumps the loop) the jobs wait for the outer
        // drain, which takes them in order when that job returns.
        if (!jobs_open_ || running_jobs_) return;
        running_jobs_ = true;
    }
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(jobs_mutex_);
            if (jobs_.empty()) {
                running_jobs_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A failing job must not end the loop, nor skip the jobs behind it.
        }
    }
}

void Win32Backend::dispatch(MSG& message) {
    // The program's accelerators apply to every message of a window's tree.
    if (message.hwnd) {
        const HWND root = GetAncestor(message.hwnd, GA_ROOT);
        HACCEL table = nullptr;
        for (const auto& [label, window] : windows_)
            if (window->handle() == root) table = window->accelerators();
        if (table && TranslateAcceleratorW(root, table, &message)) return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

bool Win32Backend::pump_until(const std::function<bool()>& done) {
    MSG message{};
    while (!done()) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // The outer loop must still see the request to end.
            PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        if (got == -1) return false;
        dispatch(message);
    }
    return true;
}

Result<ComPtr<ICoreWebView2Environment>> Win32Backend::web_view_environment() {
    if (environment_) return environment_;
    auto created = create_web_view_environment(
        embedded_settings().identifier, embedded_settings().product_name, [this](const std::function<bool()>& done) { return pump_until(done); });
    if (!created) return fail(created.error());
    environment_ = created.value();
    return environment_;
}

std::shared_ptr<WebWindow> Win32Backend::find_window(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->handle()) return nullptr;
    return it->second;
}

Result<std::shared_ptr<WebWindow>> Win32Backend::create_window(const WindowConfig& config) {
    if (find_window(config.label)) return fail("a window with label `" + config.label + "` already exists");
    auto window = std::make_shared<Win32WebWindow>(*this, config);
    auto built = window->build();
    if (!built) return fail(built.error());
    // Known only once it is complete, so a failed window never counts as the last one.
    windows_[config.label] = window;
    return std::shared_ptr<WebWindow>(window);
}

void Win32Backend::forget_window(const std::string& label, const Win32WebWindow* window) {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.get() != window) return;
    windows_.erase(it);
    // Closing the last window ends the program: there is no background mode.
    if (windows_.empty()) PostQuitMessage(0);
}

void Win32Backend::close_all_windows() {
    std::vector<std::shared_ptr<Win32WebWindow>> open;
    for (auto& [label, window] : windows_) open.push_back(window);
    for (auto& window : open) window->close();
}

void Win32Backend::close_all_web_views() {
    std::vector<std::shared_ptr<Win32WebWindow>> open;
    for (auto& [label, window] : windows_) open.push_back(window);
    for (auto& window : open) window->close();
}

Status Win32Backend::set_menu_bar(const MenuBarModel& model) {
    menu_ = model;
    enabled_overrides_.clear();
    for (auto& [label, window] : windows_) window->rebuild_menu_bar();
    return ok();
}

bool Win32Backend::menu_item_enabled(const std::string& id) const {
    if (auto it = enabled_overrides_.find(id); it != enabled_overrides_.end()) return it->second;
    for (const auto& submenu : menu_.submenus)
        for (const auto& entry : submenu.entries)
            if (!entry.separator && entry.id == id) return entry.enabled;
    return true;
}

Status Win32Backend::set_menu_item_enabled(const std::string& id, bool enabled) {
    // Any thread: the model and every window's item change on the loop thread.
    post([this, id, enabled] {
        enabled_overrides_[id] = enabled;
        for (auto& [label, window] : windows_) window->set_menu_item_enabled(id, enabled);
    });
    return ok();
}

void Win32Backend::deliver_menu_event(const std::string& id) {
    if (sinks_.menu_event) sinks_.menu_event(id);
}

void Win32Backend::deliver_request(IpcRequest request, Responder responder) {
    if (sinks_.request) sinks_.request(std::move(request), std::move(responder));
}

void Win32Backend::exit(int code) {
    std::fflush(nullptr);
    // The web views' processes end with their controllers, not with ours.
    if (on_event_loop_thread()) close_all_web_views();
    ExitProcess(static_cast<UINT>(code));
    // mingw-w64 does not declare ExitProcess as not returning.
    __builtin_unreachable();
}

std::vector<std::string> Win32Backend::launch_arguments() const { return process_arguments(); }

void Win32Backend::restart(const std::vector<std::string>& args) {
    const std::wstring program = module_path();
    std::wstring line = L"\"" + program + L"\"";
    for (const auto& arg : args) line += L" " + widen(quote_command_line_argument(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                        &startup, &process) != 0;
    if (started) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    Win32Backend::exit(started ? 0 : 1);
}

}  // namespace pelvar
