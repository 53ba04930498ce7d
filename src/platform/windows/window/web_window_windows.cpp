#include "platform/windows/window/web_window_windows.h"

#include "platform/windows/base/text_windows.h"
#include "platform/windows/desktop/attention_windows.h"
#include "platform/windows/net/network_change_windows.h"
#include "platform/windows/window/backend_windows.h"
#include "platform/windows/window/webview2_view.h"
#include "shell/app/settings.h"
#include "shell/base/embedded.h"

namespace pelvar {

namespace {

constexpr const wchar_t* kWindowClass = L"PelvarWindow";
// A second loss of the browser process within this time shows the offline page.
constexpr ULONGLONG kBrowserLossWindowMs = 60'000;
// The first icon group of the program's resources (assets/windows/pelvar.rc).
constexpr int kIconResource = 1;

// Newer user32 functions, looked up at run time so that an older system still starts.
UINT window_dpi(HWND window) {
    using Function = UINT(WINAPI*)(HWND);
    static const auto function = reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (function)
        if (const UINT dpi = function(window)) return dpi;
    HDC context = GetDC(window);
    const int dpi = context ? GetDeviceCaps(context, LOGPIXELSX) : 0;
    if (context) ReleaseDC(window, context);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

RECT frame_for_client(int width, int height, DWORD style, DWORD extended, bool menu, UINT dpi) {
    RECT rect{0, 0, width, height};
    using Function = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto function = reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    if (!function || !function(&rect, style, menu, extended, dpi)) AdjustWindowRectEx(&rect, style, menu, extended);
    return rect;
}

int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

HICON program_icon(int size) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, size,
                                         size, LR_DEFAULTCOLOR));
}

}  // namespace

Win32WebWindow::Win32WebWindow(Win32Backend& backend, WindowConfig config)
    : backend_(backend), config_(std::move(config)) {}

Win32WebWindow::~Win32WebWindow() {
    if (view_) view_->close();
}

Status Win32WebWindow::build() {
    // The runtime is looked for before any window appears: without it there is only the
    // missing-runtime dialog.
    auto environment = backend_.web_view_environment();
    if (!environment) return fail(environment.error());

    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        window_class.lpfnWndProc = window_proc;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        window_class.hIcon = program_icon(GetSystemMetrics(SM_CXICON));
        window_class.hIconSm = program_icon(GetSystemMetrics(SM_CXSMICON));
        window_class.lpszClassName = kWindowClass;
        if (!RegisterClassExW(&window_class))
            return fail("the window class could not be registered: " + os_error_text(GetLastError()));
        registered = true;
    }

    CreateWindowExW(0, kWindowClass, widen(config_.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                    CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window_) return fail("the window could not be created: " + os_error_text(GetLastError()));
    rebuild_menu_bar();
    size_client_area();
    ShowWindow(window_, SW_SHOWDEFAULT);
    UpdateWindow(window_);

    auto view = make_view(*environment, false);
    if (!view) {
        if (window_) DestroyWindow(window_);
        return fail(view.error());
    }
    view_ = std::move(view.value());
    network_ = std::make_unique<NetworkChangeWatcher>(window_);
    take_focus_if_active();
    return ok();
}

// The window took the focus when it was shown, before its web view existed, and a replaced
// web view starts without it: until the focus is moved in, keys, Tab and screen readers
// reach nothing in the page.
void Win32WebWindow::take_focus_if_active() {
    if (view_ && window_ && GetActiveWindow() == window_) view_->focus();
}

Result<std::shared_ptr<WebView2View>> Win32WebWindow::make_view(const ComPtr<ICoreWebView2Environment>& environment,
                                                                bool offline) {
    WebView2ViewConfig view_config;
    view_config.url = config_.url;
    view_config.product_name = embedded_settings().product_name;
    if (auto folder = web_view_data_folder(embedded_settings().identifier)) view_config.data_folder = *folder;
    view_config.start_offline = offline;
    // The IPC object first, then the facilities' scripts that use it, then the bridge.
    view_config.document_start_scripts = {
        WebView2PageChannel::page_script(),
        std::string(embedded::text(embedded::page_shims_script, embedded::page_shims_script_size)),
    };
    if (!config_.init_script.empty()) view_config.document_start_scripts.push_back(config_.init_script);
    view_config.allow_navigation = config_.navigation_handler;

    std::weak_ptr<Win32WebWindow> weak = weak_from_this();
    WebView2ViewHooks hooks;
    hooks.pump = [backend = &backend_](const std::function<bool()>& done) { return backend->pump_until(done); };
    hooks.channel.post = [backend = &backend_](std::function<void()> job) { backend->post(std::move(job)); };
    hooks.channel.attribute = [weak](IpcRequest& request) {
        auto self = weak.lock();
        if (!self) return;
        request.window_label = self->label();
        request.webview_label = self->label();
        request.window = self;
    };
    hooks.channel.deliver = [backend = &backend_](IpcRequest request, Responder responder) {
        backend->deliver_request(std::move(request), std::move(responder));
    };
    hooks.accelerator = [weak](UINT key) {
        auto self = weak.lock();
        return self && self->on_web_view_key(key);
    };
    // Taken after the runtime's event has returned, like a menu command.
    if (config_.page_zoom_changed)
        hooks.zoom_changed = [backend = &backend_, changed = config_.page_zoom_changed](double factor) {
            backend->post([changed, factor] { changed(factor); });
        };
    hooks.document_replaced = config_.document_replaced;
    // Made again from a job, never inside the runtime's own callback.
    hooks.browser_gone = [weak, backend = &backend_] {
        backend->post([weak] {
            if (auto self = weak.lock(); self && self->window_) self->replace_lost_view();
        });
    };

    auto view = WebView2View::create(environment.get(), window_, std::move(view_config), std::move(hooks));
    if (!view) return fail(view.error());
    if (!window_) {
        // Closed by the user while the web view was being made.
        view.value()->close();
        return fail("the window was closed while it was being created");
    }
    return view;
}

void Win32WebWindow::replace_lost_view() {
    if (view_) {
        view_->close();
        view_.reset();
    }
    // The environment went with the browser process: a new one, a new web view with the web
    // app, and the offline page instead when that already happened within the last minute.
    backend_.forget_web_view_environment();
    const ULONGLONG now = GetTickCount64();
    const bool again = last_browser_loss_ && now - *last_browser_loss_ < kBrowserLossWindowMs;
    last_browser_loss_ = now;
    auto environment = backend_.web_view_environment();
    if (!environment || !window_) return;
    auto view = make_view(*environment, again);
    if (!view || !window_) return;
    view_ = std::move(view.value());
    if (IsIconic(window_)) view_->set_visible(false);
    take_focus_if_active();
}

void Win32WebWindow::size_client_area() {
    if (config_.width <= 0 || config_.height <= 0) return;
    const UINT dpi = window_dpi(window_);
    const int width = scaled(config_.width, dpi);
    const int height = scaled(config_.height, dpi);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
    const auto extended = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE));
    const RECT frame = frame_for_client(width, height, style, extended, GetMenu(window_) != nullptr, dpi);
    SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A menu bar that wraps onto a second line takes more than the frame computation
    // allows for; the client area is measured and corrected once.
    RECT client{};
    RECT now{};
    if (!GetClientRect(window_, &client) || !GetWindowRect(window_, &now)) return;
    const int dx = width - client.right;
    const int dy = height - client.bottom;
    if (dx != 0 || dy != 0)
        SetWindowPos(window_, nullptr, 0, 0, now.right - now.left + dx, now.bottom - now.top + dy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32WebWindow::rebuild_menu_bar() {
    if (!window_) return;
    const MenuBarModel& model = backend_.menu_model();
    if (model.submenus.empty()) {
        SetMenu(window_, nullptr);
        menu_ = Win32MenuBar();
        return;
    }
    auto bar = Win32MenuBar::build(
        model, [backend = &backend_](const std::string& id) { return backend->menu_item_enabled(id); },
        embedded_settings().product_name);
    // The window lets go of the old bar before it is destroyed.
    SetMenu(window_, bar.menu());
    menu_ = std::move(bar);
}

void Win32WebWindow::set_menu_item_enabled(const std::string& id, bool enabled) { menu_.set_enabled(id, enabled); }

void Win32WebWindow::close() {
    if (window_) DestroyWindow(window_);
}

LRESULT CALLBACK Win32WebWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Win32WebWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* raw = reinterpret_cast<Win32WebWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!raw) return DefWindowProcW(window, message, wparam, lparam);
    // Kept alive for the whole message: closing the window drops the backend's reference.
    std::shared_ptr<Win32WebWindow> keep = raw->weak_from_this().lock();
    try {
        if (message == WM_NCDESTROY) {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            raw->window_ = nullptr;
            return DefWindowProcW(window, message, wparam, lparam);
        }
        return raw->handle_message(message, wparam, lparam);
    } catch (...) {
        // No exception may unwind into the system.
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

LRESULT Win32WebWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_GETMINMAXINFO: {
            if (config_.min_width <= 0 && config_.min_height <= 0) break;
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            const UINT dpi = window_dpi(window_);
            const int width = scaled(config_.min_width, dpi);
            const int height = scaled(config_.min_height, dpi);
            // The frame as the window has it now (a wrapped menu bar included); while it is
            // minimised, as its styles say.
            RECT outer{};
            RECT client{};
            int extra_width = 0;
            int extra_height = 0;
            if (!IsIconic(window_) && GetWindowRect(window_, &outer) && GetClientRect(window_, &client) &&
                client.right > 0 && client.bottom > 0) {
                extra_width = (outer.right - outer.left) - client.right;
                extra_height = (outer.bottom - outer.top) - client.bottom;
            } else {
                const auto style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
                const auto extended = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE));
                const RECT frame = frame_for_client(width, height, style, extended, GetMenu(window_) != nullptr, dpi);
                extra_width = (frame.right - frame.left) - width;
                extra_height = (frame.bottom - frame.top) - height;
            }
            info->ptMinTrackSize.x = width + extra_width;
            info->ptMinTrackSize.y = height + extra_height;
            return 0;
        }
        case WM_SIZE:
            if (view_) {
                // A minimised window's page stops rendering and reads as hidden, as the
                // controller's documentation asks; it shows again on restore.
                view_->set_visible(wparam != SIZE_MINIMIZED);
                view_->fit_to(window_);
            }
            return 0;
        case WM_MOVE:
        case WM_MOVING:
            if (view_) view_->parent_moved();
            break;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SETFOCUS:
            // Keyboard focus belongs in the page whenever the window gets it.
            if (view_) view_->focus();
            return 0;
        case WM_COMMAND:
            on_command(LOWORD(wparam));
            return 0;
        case WM_CLOSE:
            DestroyWindow(window_);
            return 0;
        case WM_DESTROY:
            network_.reset();
            if (view_) {
                view_->close();
                view_.reset();
            }
            // The bar is destroyed by its owner, not with the window.
            SetMenu(window_, nullptr);
            backend_.forget_window(config_.label, this);
            return 0;
        default:
            if (message == network_changed_message()) {
                if (view_) view_->network_changed();
                return 0;
            }
            break;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
}

void Win32WebWindow::on_command(UINT command) {
    if (auto stock = stock_for_command(command)) {
        switch (*stock) {
            case StockItem::close_window:
                PostMessageW(window_, WM_CLOSE, 0, 0);
                return;
            case StockItem::quit:
                backend_.close_all_windows();
                return;
            case StockItem::minimize:
                ShowWindow(window_, SW_MINIMIZE);
                return;
            case StockItem::maximize:
                ShowWindow(window_, IsZoomed(window_) ? SW_RESTORE : SW_MAXIMIZE);
                return;
            case StockItem::about: {
                const Settings& settings = embedded_settings();
                const std::wstring text = widen(settings.product_name + " " + settings.version + "\n\n" +
                                                settings.description);
                const std::wstring title = widen("About " + settings.product_name);
                MessageBoxW(window_, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
                return;
            }
            default:
                if (view_) view_->edit(*stock);
                return;
        }
    }
    // Accelerators of disabled items reach here from the web view's key path too.
    if (auto id = item_for_command(command); id && menu_.enabled(command)) backend_.deliver_menu_event(*id);
}

bool Win32WebWindow::on_web_view_key(UINT virtual_key) {
    const bool ctrl = GetKeyState(VK_CONTROL) < 0;
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const bool alt = GetKeyState(VK_MENU) < 0;
    auto command = menu_.command_for_key(virtual_key, ctrl, shift, alt);
    if (!command) return false;
    // Handled after the runtime's callback has returned, like any other menu command.
    PostMessageW(window_, WM_COMMAND, MAKEWPARAM(*command, 1), 0);
    return true;
}

void Win32WebWindow::on_loop(std::function<void(Win32WebWindow&)> job) {
    std::weak_ptr<Win32WebWindow> weak = weak_from_this();
    backend_.post([weak, job = std::move(job)] {
        auto self = weak.lock();
        if (self && self->window_) job(*self);
    });
}

Status Win32WebWindow::load_url(const std::string& url) {
    on_loop([url](Win32WebWindow& window) {
        if (window.view_) window.view_->navigate(url);
    });
    return ok();
}

Status Win32WebWindow::eval(const std::string& script) {
    on_loop([script](Win32WebWindow& window) {
        if (window.view_) window.view_->execute_script(script);
    });
    return ok();
}

Status Win32WebWindow::set_zoom(double factor) {
    on_loop([factor](Win32WebWindow& window) {
        if (window.view_) window.view_->set_zoom(factor);
    });
    return ok();
}

Status Win32WebWindow::unminimize() {
    on_loop([](Win32WebWindow& window) {
        if (IsIconic(window.window_)) ShowWindow(window.window_, SW_RESTORE);
    });
    return ok();
}

Status Win32WebWindow::focus() {
    on_loop([](Win32WebWindow& window) {
        SetForegroundWindow(window.window_);
        if (window.view_) window.view_->focus();
    });
    return ok();
}

Result<bool> Win32WebWindow::has_focus() {
    if (!window_) return fail("window is gone");
    return GetForegroundWindow() == window_;
}

Status Win32WebWindow::request_attention() {
    on_loop([](Win32WebWindow& window) { (void)pelvar::request_attention(window.window_); });
    return ok();
}

}  // namespace pelvar
