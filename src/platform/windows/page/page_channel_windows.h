#pragma once

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <memory>

#include "platform/windows/base/win32_com.h"
#include "shell/page/ipc.h"

namespace pelvar {

// What the channel needs from its window.
struct PageChannelHooks {
    // The one posting path: requests are handled, and answers sent, on the loop thread.
    std::function<void(std::function<void()>)> post;
    // Fills in who is asking (window and labels); the channel fills in the origin.
    std::function<void(IpcRequest&)> attribute;
    std::function<void(IpcRequest, Responder)> deliver;
};

// The page-command channel of one web view: the page posts requests with
// window.chrome.webview.postMessage; the program reads the sender's address from the
// runtime (never from the message) and answers that web view with PostWebMessageAsJson.
class WebView2PageChannel : public std::enable_shared_from_this<WebView2PageChannel> {
public:
    static std::shared_ptr<WebView2PageChannel> attach(ComPtr<ICoreWebView2> view, PageChannelHooks hooks);
    // Stops listening; answers still in flight are dropped.
    void detach();
    ~WebView2PageChannel();

    // The IPC object's script, to add at document start before every other script.
    static const char* page_script();

    // Called for each message of the top-level document.
    void receive(const std::wstring& source, const std::string& text);

private:
    WebView2PageChannel(ComPtr<ICoreWebView2> view, PageChannelHooks hooks);

    ComPtr<ICoreWebView2> view_;
    PageChannelHooks hooks_;
    EventRegistrationToken token_{};
    bool attached_ = false;
};

}  // namespace pelvar
