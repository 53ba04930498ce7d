// Notifications as a notification-area balloon: an icon of the program is added with the
// message, and removed once the message has been shown. Current Windows shows the balloon
// as a toast with the program's name and icon; unlike toasts proper it needs no WinRT, no
// shortcut with an application id and no registration.
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/windows/base/text_windows.h"
#include "shell/app/platform.h"

namespace pelvar {

namespace {

constexpr const wchar_t* kWindowClass = L"PelvarNotifications";
constexpr UINT kIconMessage = WM_APP + 7;
// The balloon may never report back (an Explorer restart, say): its icon goes after this.
constexpr UINT kIconLifetimeMs = 60'000;
constexpr int kIconResource = 1;

// At most `capacity` - 1 UTF-16 units, never half of a surrogate pair.
template <std::size_t N>
void copy_text(wchar_t (&target)[N], const std::wstring& text) {
    std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
    if (length > 0 && length < text.size() && IS_HIGH_SURROGATE(text[length - 1])) --length;
    text.copy(target, length);
    target[length] = L'\0';
}

class BalloonNotifier : public Notifier {
public:
    BalloonNotifier(App app, std::string product_name) : app_(std::move(app)), product_name_(std::move(product_name)) {}

    Status show(const std::string& title, const std::string& body) override {
        // The icons belong to a window of the loop thread, which also hears when they are done.
        app_.post([this, title, body] { add(widen(title), widen(body)); });
        return ok();
    }

    // Deletes every icon still in the notification area: the area keeps an icon whose
    // program has ended until the pointer passes over it. Any thread; the exit clean-up.
    void remove_all() {
        std::set<UINT> ids;
        {
            std::lock_guard lock(mutex_);
            ids.swap(shown_);
        }
        for (UINT id : ids) delete_icon(id);
    }

private:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
        auto* self = reinterpret_cast<BalloonNotifier*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == kIconMessage) {
            const auto event = static_cast<UINT>(lparam);
            if (event == NIN_BALLOONTIMEOUT || event == NIN_BALLOONHIDE || event == NIN_BALLOONUSERCLICK)
                self->remove(static_cast<UINT>(wparam));
            if (event == NIN_BALLOONUSERCLICK) self->bring_window_forward();
            return 0;
        }
        if (self && message == WM_TIMER) {
            self->remove(static_cast<UINT>(wparam));
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    bool ensure_window() {
        if (window_) return true;
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = window_proc;
        window_class.hInstance = instance;
        window_class.lpszClassName = kWindowClass;
        RegisterClassExW(&window_class);
        // Hidden and never shown; the notification area posts to it.
        window_ = CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
        if (!window_) return false;
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        small_icon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                    LR_DEFAULTCOLOR));
        large_icon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                    GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                                    LR_DEFAULTCOLOR));
        return true;
    }

    void add(const std::wstring& title, const std::wstring& body) {
        if (!ensure_window()) return;
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = window_;
        data.uID = ++last_id_;
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
        data.uCallbackMessage = kIconMessage;
        data.hIcon = small_icon_;
        copy_text(data.szTip, widen(product_name_));
        copy_text(data.szInfoTitle, title);
        // An empty text would take the balloon away instead of showing it.
        copy_text(data.szInfo, body.empty() ? std::wstring(L" ") : body);
        data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
        data.hBalloonIcon = large_icon_;
        if (!Shell_NotifyIconW(NIM_ADD, &data)) return;
        {
            std::lock_guard lock(mutex_);
            shown_.insert(data.uID);
        }
        SetTimer(window_, data.uID, kIconLifetimeMs, nullptr);
    }

    void remove(UINT id) {
        KillTimer(window_, id);
        std::lock_guard lock(mutex_);
        if (shown_.erase(id) > 0) delete_icon(id);
    }

    void delete_icon(UINT id) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = window_;
        data.uID = id;
        Shell_NotifyIconW(NIM_DELETE, &data);
    }

    void bring_window_forward() {
        if (auto window = app_.window("main")) {
            (void)window->unminimize();
            (void)window->focus();
        }
    }

    App app_;
    std::string product_name_;
    HWND window_ = nullptr;
    HICON small_icon_ = nullptr;
    HICON large_icon_ = nullptr;
    UINT last_id_ = 0;
    std::mutex mutex_;
    // The icons added and not yet deleted.
    std::set<UINT> shown_;
};

class NotificationFacility : public Facility {
public:
    Status init(App& app) override {
        auto notifier = std::make_shared<BalloonNotifier>(app, app.settings().product_name);
        app.on_exit_cleanup([weak = std::weak_ptr(notifier)] {
            if (auto held = weak.lock()) held->remove_all();
        });
        app.provide<Notifier>(notifier);
        return ok();
    }
};

}  // namespace

std::shared_ptr<Facility> platform::make_notification_facility() { return std::make_shared<NotificationFacility>(); }

}  // namespace pelvar
