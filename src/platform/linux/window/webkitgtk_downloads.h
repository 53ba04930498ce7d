#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitDownload WebKitDownload;
typedef struct _WebKitResponsePolicyDecision WebKitResponsePolicyDecision;
typedef struct _GError GError;

namespace pelvar {

// How a finished or failed download reaches the user.
struct DownloadHooks {
    // A desktop notification; `on_click`, when given, runs if the user clicks it.
    std::function<void(const std::string& title, const std::string& body, std::function<void()> on_click)> notify;
    // Shows the file in the file manager.
    std::function<void(const std::filesystem::path& file)> reveal;
};

// Saves the view's downloads (attachments, answers the view cannot show, `<a download>`,
// blob: and data: files) in the user's download folder under a safe, unused name. Each
// arrives in a private folder of the program's and enters the download folder only when
// complete; a failed one leaves nothing. Event-loop thread only.
class WebKitDownloads {
public:
    WebKitDownloads(WebKitWebView* view, DownloadHooks hooks);
    // Cancels the downloads still arriving and removes what they wrote, so closing the
    // window leaves no half-written file behind.
    ~WebKitDownloads();
    WebKitDownloads(const WebKitDownloads&) = delete;
    WebKitDownloads& operator=(const WebKitDownloads&) = delete;

    // Called by the signal handlers.
    bool decide_response(WebKitResponsePolicyDecision* decision);
    void started(WebKitDownload* download);
    void decide_destination(WebKitDownload* download, const char* suggested_name);
    void failed(WebKitDownload* download, const GError* error);
    void finished(WebKitDownload* download);

    struct Transfer;

private:
    void give_up(Transfer& transfer, const std::string& reason);
    void complete(Transfer& transfer);
    void forget(WebKitDownload* download);

    WebKitWebView* view_;
    WebKitWebContext* context_;
    DownloadHooks hooks_;
    unsigned long started_handler_ = 0;
    unsigned long decisions_handler_ = 0;
    std::map<WebKitDownload*, std::unique_ptr<Transfer>> transfers_;
};

}  // namespace pelvar
