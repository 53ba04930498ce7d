/*
 * Carries page requests from a web view to the program and the answers back. A message event gives
 * the sender's address and text to receive(), which parses it, builds a request with a responder,
 * and posts it for delivery. The responder posts its reply in turn, and the reply reaches the page
 * only while the channel is alive and attached. Handlers and replies hold the channel weakly, so
 * detaching or dropping it is enough to silence them.
 */
#include "platform/windows/page/page_channel_windows.h"

#include <string>

#include "platform/windows/base/text_windows.h"
#include "platform/windows/base/webview2_handlers.h"
#include "platform/windows/page/page_channel_scripts_windows.h"
#include "shell/page/page_message.h"

namespace pelvar {

WebView2PageChannel::WebView2PageChannel(ComPtr<ICoreWebView2> view, PageChannelHooks hooks)
    : view_(std::move(view)), hooks_(std::move(hooks)) {}

WebView2PageChannel::~WebView2PageChannel() { detach(); }

const char* WebView2PageChannel::page_script() { return page_channel::kPageIpcScript; }

std::shared_ptr<WebView2PageChannel> WebView2PageChannel::attach(ComPtr<ICoreWebView2> view, PageChannelHooks hooks) {
    std::shared_ptr<WebView2PageChannel> channel(new WebView2PageChannel(std::move(view), std::move(hooks)));
    // The view keeps the handler and the channel keeps the view, so a strong pointer here would
    // form a cycle that never frees either.
    std::weak_ptr<WebView2PageChannel> weak = channel;
    // Only the top-level document's messages arrive here: frames have their own event,
    // which the program never listens to, so a frame cannot ask for anything.
    auto handler = WebMessageReceivedHandler::make([weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        auto self = weak.lock();
        if (!self || !args) return S_OK;
        CoTaskString source;
        if (FAILED(args->get_Source(source.put()))) return S_OK;
        std::string body;
        CoTaskString text;
        // This fails when the page posted something other than a string; its JSON form is read
        // instead. The IPC script posts stringified text and takes the first path.
        if (SUCCEEDED(args->TryGetWebMessageAsString(text.put()))) {
            body = narrow(text.get());
        } else {
            CoTaskString json;
            if (FAILED(args->get_WebMessageAsJson(json.put()))) return S_OK;
            body = narrow(json.get());
        }
        self->receive(source.get(), body);
        return S_OK;
    });
    if (SUCCEEDED(channel->view_->add_WebMessageReceived(handler.get(), &channel->token_))) channel->attached_ = true;
    return channel;
}

void WebView2PageChannel::detach() {
    // Clearing attached_ makes a repeated call harmless, such as the destructor's after an
    // explicit detach.
    if (attached_ && view_) view_->remove_WebMessageReceived(token_);
    attached_ = false;
}

void WebView2PageChannel::receive(const std::wstring& source, const std::string& text) {
    auto message = read_page_message(text);
    // Not a request of the IPC object: there is nobody to answer.
    if (!message) return;
    std::weak_ptr<WebView2PageChannel> weak = weak_from_this();
    // The message is copied here, before its args are moved into the request below.
    Responder responder([post = hooks_.post, weak, answer_to = *message](bool ok, const std::string& payload) {
        const std::wstring reply = widen(page_reply(answer_to, ok, payload));
        post([weak, reply] {
            auto self = weak.lock();
            // Checked when the posted task runs, since the channel may have been detached
            // meanwhile.
            if (self && self->attached_) self->view_->PostWebMessageAsJson(reply.c_str());
        });
    });
    // Answered rather than dropped, or the page's promise would stay pending.
    if (!message->command) {
        responder.reject("invalid request");
        return;
    }
    IpcRequest request;
    request.command = *message->command;
    request.args = std::move(message->args);
    request.bytes_payload = message->bytes_payload;
    // The runtime's own record of the document that posted, never what the page claims.
    request.origin_url = narrow(source);
    request.local = false;
    hooks_.attribute(request);
    // The task captures no channel, so a request already posted is still delivered after the
    // channel ends.
    hooks_.post([deliver = hooks_.deliver, request = std::move(request), responder]() mutable {
        deliver(std::move(request), std::move(responder));
    });
}

}  // namespace pelvar
