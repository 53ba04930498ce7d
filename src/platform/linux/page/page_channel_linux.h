#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "shell/page/ipc.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserMessage WebKitUserMessage;

namespace pelvar {

// What the channel needs from its window, all called on the event-loop thread.
struct PageChannelHooks {
    // The one posting path: replies are sent back from the event-loop thread.
    std::function<void(std::function<void()>)> post;
    // Fills in who is asking (window, labels); the channel fills in the origin.
    std::function<void(IpcRequest&)> attribute;
    std::function<void(IpcRequest, Responder)> deliver;
};

struct PageReplyBatch;

// The page-command channel of one web view: the IPC object in the page's world of the top
// frame, which reaches the program through the web-process extension's messages.
class WebKitPageChannel {
public:
    // Adds the channel's scripts, the facilities' page scripts and `init_script`, in that
    // order, as document-start scripts of the top frame.
    WebKitPageChannel(WebKitWebView* view, PageChannelHooks hooks, const std::string& init_script);
    // Disconnects, so no message reaches a channel that is gone.
    ~WebKitPageChannel();
    WebKitPageChannel(const WebKitPageChannel&) = delete;
    WebKitPageChannel& operator=(const WebKitPageChannel&) = delete;

    // Called by the signal handler.
    void receive(const std::string& frame_address, std::string_view text, WebKitUserMessage* message);

private:
    WebKitWebView* view_;
    PageChannelHooks hooks_;
    std::shared_ptr<PageReplyBatch> replies_;
    unsigned long handler_id_ = 0;
    // Made on the event-loop thread, like every call of the hooks.
    std::thread::id loop_thread_ = std::this_thread::get_id();
};

}  // namespace pelvar
