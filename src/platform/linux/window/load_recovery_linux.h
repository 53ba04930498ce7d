#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/window/navigation_linux.h"
#include "shell/net/url.h"
#include "shell/window/load_recovery.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GNetworkMonitor GNetworkMonitor;
typedef struct _GError GError;

namespace pelvar {

// Keeps the window on the web app when loads fail or the page's process ends: the
// program's own offline page instead of the engine's, retries spaced out and when the
// network comes back, one reload after a lost process. Event-loop thread only.
class WebKitLoadRecovery {
public:
    // `app_url`: the web app's address, the only one a retry loads. `handler` (the
    // navigation policy) must outlive this object.
    WebKitLoadRecovery(WebKitWebView* view, std::string app_url, const NavigationHandler* handler);
    // Disconnects and stops the retry timer, so nothing reaches an object that is gone.
    ~WebKitLoadRecovery();
    WebKitLoadRecovery(const WebKitLoadRecovery&) = delete;
    WebKitLoadRecovery& operator=(const WebKitLoadRecovery&) = delete;

    // The navigation policy as the view applies it: `handler`, except that while the
    // offline page shows, the browser gets only the first address of another origin that
    // a retry leads to. Lives as long as this object.
    const NavigationHandler* navigation_handler() const { return &policy_; }

    // Called by the signal handlers.
    bool load_failed(const char* failing_uri, const GError* error);
    void load_committed();
    void process_ended(bool by_the_program);
    void network_changed(bool available);
    void retry_due();

private:
    bool judge(const std::string& target);
    void show_offline_page(bool retry_by_itself);
    void watch_network();
    void retry_now();
    void schedule_retry(std::optional<int> delay_ms);
    void stop_timer();

    WebKitWebView* view_;
    std::string app_url_;
    const NavigationHandler* handler_;
    url::Origin app_origin_;
    NavigationHandler policy_;
    GNetworkMonitor* monitor_ = nullptr;
    unsigned long view_handlers_[3] = {};
    unsigned long monitor_handler_ = 0;
    unsigned timer_ = 0;
    // Whether the offline page shows (or is being loaded) and its retries.
    OfflineRetries retries_;
    // The next commit is the offline page itself, not the web app coming back.
    bool offline_commit_pending_ = false;
    std::optional<std::uint64_t> last_reload_ms_;
};

}  // namespace pelvar
