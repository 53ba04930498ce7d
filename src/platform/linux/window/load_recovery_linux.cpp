#include "platform/linux/window/load_recovery_linux.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "platform/linux/page/web_extension/navigation_guard_protocol.h"
#include "shell/app/settings.h"
#include "shell/net/navigation_target.h"
#include "shell/net/url.h"
#include "shell/window/offline_page.h"

namespace pelvar {

namespace {

WebKitLoadRecovery* self_of(gpointer data) { return static_cast<WebKitLoadRecovery*>(data); }

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) noexcept {
    try {
        return self_of(data)->load_failed(failing_uri, error) ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
    if (event == WEBKIT_LOAD_COMMITTED) self_of(data)->load_committed();
}

void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) noexcept {
    try {
        self_of(data)->process_ended(reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
    } catch (...) {
    }
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) noexcept {
    self_of(data)->network_changed(available != FALSE);
}

gboolean on_retry_due(gpointer data) noexcept {
    try {
        self_of(data)->retry_due();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

// Cancelled loads (a newer navigation, the navigation guard, a policy decision) are not
// failures: the page that was there stays, and WebKit shows nothing for them either.
bool is_failure(const GError* error) {
    if (!error) return false;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return false;
    if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR) return false;
    return true;
}

std::uint64_t monotonic_ms() { return static_cast<std::uint64_t>(g_get_monotonic_time() / 1000); }

}  // namespace

WebKitLoadRecovery::WebKitLoadRecovery(WebKitWebView* view, std::string app_url, const NavigationHandler* handler)
    : view_(view), app_url_(std::move(app_url)), handler_(handler),
      policy_([this](const std::string& target) { return judge(target); }) {
    if (auto app = url::parse_absolute(app_url_)) app_origin_ = url::origin_of(*app);
    view_handlers_[0] = g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    view_handlers_[1] = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    view_handlers_[2] = g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
}

// Only once a load has failed: building GIO's monitor may ask NetworkManager over the
// system bus, which a start whose page loads never needs to wait for.
void WebKitLoadRecovery::watch_network() {
    if (monitor_) return;
    // The default monitor belongs to GIO and lives as long as the process.
    monitor_ = g_network_monitor_get_default();
    if (monitor_) monitor_handler_ = g_signal_connect(monitor_, "network-changed", G_CALLBACK(on_network_changed), this);
}

WebKitLoadRecovery::~WebKitLoadRecovery() {
    stop_timer();
    for (auto id : view_handlers_)
        if (id) g_signal_handler_disconnect(view_, id);
    if (monitor_ && monitor_handler_) g_signal_handler_disconnect(monitor_, monitor_handler_);
}

bool WebKitLoadRecovery::judge(const std::string& target) {
    if (!handler_ || !*handler_) return false;
    // A retry that a server redirects elsewhere for a while opens one tab, not one a retry.
    if (classify_navigation(target, app_origin_) == NavigationTarget::other_web && !open_other_origin(retries_))
        return false;
    return (*handler_)(target);
}

bool WebKitLoadRecovery::load_failed(const char* failing_uri, const GError* error) {
    const std::string target = failing_uri ? failing_uri : "";
    // The navigation guard stopped a request to another origin: the page stays.
    const bool stopped = target == navigation_guard::kStoppedAddress;
    const bool failed_web_load = !stopped && is_failure(error) && url::is_web_address(target);
    bool ours = false;
    try {
        // For another origin the policy sends the address to the browser.
        ours = failed_web_load && judge(target);
    } catch (...) {
        ours = false;
    }
    if (ours) {
        show_offline_page(true);
    } else {
        // While the offline page shows, an attempt that ended any other way (stopped,
        // cancelled, redirected elsewhere) is followed by the next one all the same.
        schedule_retry(retry_ended(retries_));
    }
    // Another origin that failed leaves the app's page where it was, instead of the
    // engine's error page.
    return stopped || failed_web_load;
}

void WebKitLoadRecovery::load_committed() {
    if (offline_commit_pending_) {
        offline_commit_pending_ = false;
        return;
    }
    // A document other than the offline page: the web app is back.
    web_app_shown(retries_);
    stop_timer();
}

void WebKitLoadRecovery::process_ended(bool by_the_program) {
    if (by_the_program) return;
    const auto now = monotonic_ms();
    if (after_process_loss(last_reload_ms_, now) == AfterProcessLoss::offline_page) {
        show_offline_page(false);
        return;
    }
    last_reload_ms_ = now;
    // The offline page is no document to reload: the web app's address is.
    if (retries_.showing) {
        retry_now();
    } else {
        webkit_web_view_reload(view_);
    }
}

void WebKitLoadRecovery::network_changed(bool available) {
    // Only while retries are due: the page after a lost process waits for the user.
    if (retry_on_network_change(retries_, available)) retry_now();
}

void WebKitLoadRecovery::retry_due() {
    timer_ = 0;
    if (retries_.showing) retry_now();
}

void WebKitLoadRecovery::show_offline_page(bool retry_by_itself) {
    stop_timer();
    const auto delay = offline_page_shown(retries_, retry_by_itself);
    offline_commit_pending_ = true;
    // The document's own address is the web app's, so a reload (the menu's, Ctrl+R) loads
    // the web app and not this page again.
    const std::string page = offline_page(embedded_settings().product_name, app_url_);
    webkit_web_view_load_alternate_html(view_, page.c_str(), app_url_.c_str(), app_url_.c_str());
    schedule_retry(delay);
}

void WebKitLoadRecovery::retry_now() {
    stop_timer();
    // The retry replaces the offline page if that is still being loaded: the next commit
    // is the web app's.
    offline_commit_pending_ = false;
    webkit_web_view_load_uri(view_, app_url_.c_str());
}

void WebKitLoadRecovery::schedule_retry(std::optional<int> delay_ms) {
    if (!delay_ms) return;
    watch_network();
    stop_timer();
    timer_ = g_timeout_add(static_cast<guint>(*delay_ms), on_retry_due, this);
}

void WebKitLoadRecovery::stop_timer() {
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
}

}  // namespace pelvar
