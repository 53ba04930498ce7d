#pragma once

#include <windows.h>

#include <WebView2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/windows/base/win32_com.h"
#include "platform/windows/page/page_channel_windows.h"
#include "platform/windows/window/webview2_environment.h"
#include "shell/app/menu_model.h"
#include "shell/base/result.h"
#include "shell/net/url.h"
#include "shell/window/load_recovery.h"

namespace pelvar {

struct WebView2ViewConfig {
    // The web app's page: loaded first, and loaded again from the offline page.
    std::string url;
    std::string product_name;
    // The user data folder, named by the dialog when the web view cannot start.
    std::wstring data_folder;
    // Added in this order as document-start scripts of the top-level document (frames do not
    // run them).
    std::vector<std::string> document_start_scripts;
    // Asked before each top-level navigation; false cancels it.
    std::function<bool(const std::string&)> allow_navigation;
    // Starts on the offline page (waiting for the user) instead of the web app.
    bool start_offline = false;
};

struct WebView2ViewHooks {
    PumpUntil pump;
    PageChannelHooks channel;
    // A key press the web view saw first; true when it was one of the program's accelerators.
    std::function<bool(UINT virtual_key)> accelerator;
    // The browser process ended: this web view is dead and must be replaced.
    std::function<void()> browser_gone;
    // The page's zoom changed without the program setting it: the factor it has now.
    std::function<void(double factor)> zoom_changed;
    // A new document took the page's place (the web app's, an error or the offline page).
    std::function<void()> document_replaced;
};

// The controller and web view of one window, with the program's handlers attached. Lives
// on the loop thread; every call is made there.
class WebView2View : public std::enable_shared_from_this<WebView2View> {
public:
    // Returns once the controller exists and the document-start scripts are added, and the
    // first navigation has been asked for (or with the runtime's error).
    static Result<std::shared_ptr<WebView2View>> create(ICoreWebView2Environment* environment, HWND parent,
                                                        WebView2ViewConfig config, WebView2ViewHooks hooks);
    ~WebView2View();
    WebView2View(const WebView2View&) = delete;
    WebView2View& operator=(const WebView2View&) = delete;

    // Detaches every handler and closes the controller, ending the web view's processes.
    void close();

    void fit_to(HWND parent);
    void parent_moved();
    // Hidden, the page is not rendered and its document reads as hidden; the runtime is not
    // told of the window's minimising by itself.
    void set_visible(bool visible);
    void focus();
    void navigate(const std::string& url);
    void execute_script(const std::string& script);
    void set_zoom(double factor);
    // Undo, redo, cut, copy, paste and select all, sent as the standard keys.
    void edit(StockItem item);
    // The computer's network changed: the offline page retries at once.
    void network_changed();

private:
    WebView2View(WebView2ViewConfig config, WebView2ViewHooks hooks);
    // Wires the parts below together; each part lives in a file of its own role.
    Status attach(ICoreWebView2Environment* environment, HWND parent);

    // webview2_view.cpp: the controller, the keys, the scripts and the first navigation.
    Status create_controller(ICoreWebView2Environment* environment, HWND parent);
    void watch_accelerators(const std::weak_ptr<WebView2View>& weak);
    void on_accelerator(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
    Status add_document_start_scripts();
    Status navigate_first();
    void send_key(const char* key, const char* code, int virtual_key);

    // navigation_windows.cpp: the navigation policy.
    void watch_navigations(const std::weak_ptr<WebView2View>& weak);
    void on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    void on_content_loading(ICoreWebView2ContentLoadingEventArgs* args);

    // load_recovery_windows.cpp: failed loads, lost processes and the offline page.
    void watch_process_failures(const std::weak_ptr<WebView2View>& weak);
    Status serve_offline_page(const std::weak_ptr<WebView2View>& weak);
    void on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
    void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
    void show_offline_page(bool retry_by_itself);
    void retry_now();
    void schedule_retry(std::optional<int> delay_ms);
    void stop_timer();
    static void CALLBACK on_retry_timer(HWND, UINT, UINT_PTR timer, DWORD) noexcept;

    // webview2_new_windows.cpp: windows the page asks for.
    void watch_new_windows(const std::weak_ptr<WebView2View>& weak);
    void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);

    // webview2_zoom.cpp: zoom changes the program did not make.
    void watch_zoom(const std::weak_ptr<WebView2View>& weak);
    void on_zoom_changed();

    WebView2ViewConfig config_;
    WebView2ViewHooks hooks_;
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> view_;
    std::shared_ptr<WebView2PageChannel> channel_;
    EventRegistrationToken navigation_starting_{};
    EventRegistrationToken content_loading_{};
    EventRegistrationToken navigation_completed_{};
    EventRegistrationToken new_window_{};
    EventRegistrationToken process_failed_{};
    EventRegistrationToken accelerator_{};
    EventRegistrationToken zoom_changed_{};
    EventRegistrationToken web_resource_requested_{};
    bool attached_ = false;
    // The address of each allowed navigation until it completes.
    std::map<std::uint64_t, std::string> navigations_;
    // Navigations whose content is the runtime's error page, until they complete.
    std::set<std::uint64_t> error_pages_;
    // When the page was last reloaded after its process failed.
    std::optional<std::uint64_t> last_recovery_;
    url::Origin app_origin_;
    // Whether the offline page shows (or is being loaded) and its retries.
    OfflineRetries retries_;
    // The next request for the web app's document is answered with the offline page, so that
    // the page has the web app's address: a reload (the menu's, Ctrl+R, F5) loads the web app.
    bool answer_offline_ = false;
    // The navigation that loads the offline page, until it completes.
    std::optional<std::uint64_t> offline_navigation_;
    UINT_PTR retry_timer_ = 0;
};

}  // namespace pelvar
