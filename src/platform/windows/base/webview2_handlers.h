/*
 * Lets C++ callables serve as callbacks of the WebView2 runtime. The handler template reads the
 * argument types off the interface's Invoke, and make wraps a function in a counted object whose
 * first reference belongs to the returned ComPtr. The runtime adds and drops references of its
 * own, and the object deletes itself when the last one goes. A call enters at Invoke and passes to
 * the stored function; forward_event builds such a function around a member function of an object
 * that may be destroyed earlier.
 */
#pragma once

// One COM object type for every WebView2 callback interface: each has a single Invoke, so a
// handler is that interface with a std::function behind it. Exceptions stop at Invoke: a
// C++ exception must never unwind into the runtime.

#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "platform/windows/base/win32_com.h"

namespace pelvar {

// Declared but never defined: the default argument supplies the type of Invoke, so an alias names
// just the interface and its IID. An Invoke of another shape than the specialization below fails
// to compile.
template <class Interface, const IID& Iid, class Method = decltype(&Interface::Invoke)>
class WebView2Handler;

// Args is deduced from Invoke: a method taking a sender and an event's arguments gives a Function
// with those same two parameters. The class is final, so the delete in Release destroys the exact
// type although COM interfaces have no virtual destructor.
template <class Interface, const IID& Iid, class... Args>
class WebView2Handler<Interface, Iid, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
public:
    using Function = std::function<HRESULT(Args...)>;

    // The new object already counts one reference, so it is adopted; retain would raise the count
    // to 2 and the object would never be freed.
    static ComPtr<Interface> make(Function function) {
        return ComPtr<Interface>::adopt(new WebView2Handler(std::move(function)));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Iid)) {
            *out = static_cast<Interface*>(this);
            // The pointer handed out carries a reference that the receiver must release.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        // The count is kept in a local because no member may be read after the delete.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override {
        try {
            // An empty function counts as success. Interface pointers among the arguments are only
            // lent for the call; a function that keeps one must add its own reference.
            return function_ ? function_(args...) : S_OK;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

private:
    explicit WebView2Handler(Function function) : function_(std::move(function)) {}
    // Private, so a handler cannot live on the stack or be deleted from outside; its end comes
    // through Release.
    ~WebView2Handler() = default;

    std::atomic<ULONG> references_{1};
    Function function_;
};

// A handler of an event of `Sender` that hands the event's arguments to `on` of a weakly held
// object: it does nothing once the object is gone, or when the runtime gives no arguments.
template <class Handler, class Sender, class Object, class EventArgs>
auto forward_event(const std::weak_ptr<Object>& weak, void (Object::*on)(EventArgs*)) {
    // Capturing the weak pointer keeps a registered handler from prolonging the object's life.
    return Handler::make([weak, on](Sender*, EventArgs* args) {
        // The locked pointer keeps the object alive until the member function returns.
        if (auto self = weak.lock(); self && args) (self.get()->*on)(args);
        return S_OK;
    });
}

// The handler types the program uses, by what they answer.
using EnvironmentCreatedHandler = WebView2Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                                  IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>;
using ControllerCreatedHandler = WebView2Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                                 IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>;
using ScriptAddedHandler = WebView2Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                           IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>;
using ScriptExecutedHandler =
    WebView2Handler<ICoreWebView2ExecuteScriptCompletedHandler, IID_ICoreWebView2ExecuteScriptCompletedHandler>;
using DevToolsCallHandler = WebView2Handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler,
                                            IID_ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>;
using NavigationStartingHandler =
    WebView2Handler<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler>;
using ContentLoadingHandler =
    WebView2Handler<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler>;
using NavigationCompletedHandler =
    WebView2Handler<ICoreWebView2NavigationCompletedEventHandler, IID_ICoreWebView2NavigationCompletedEventHandler>;
using NewWindowRequestedHandler =
    WebView2Handler<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler>;
using WebMessageReceivedHandler =
    WebView2Handler<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler>;
using ProcessFailedHandler =
    WebView2Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>;
using AcceleratorKeyPressedHandler = WebView2Handler<ICoreWebView2AcceleratorKeyPressedEventHandler,
                                                     IID_ICoreWebView2AcceleratorKeyPressedEventHandler>;
using WebResourceRequestedHandler = WebView2Handler<ICoreWebView2WebResourceRequestedEventHandler,
                                                    IID_ICoreWebView2WebResourceRequestedEventHandler>;
using ZoomFactorChangedHandler =
    WebView2Handler<ICoreWebView2ZoomFactorChangedEventHandler, IID_ICoreWebView2ZoomFactorChangedEventHandler>;

}  // namespace pelvar
