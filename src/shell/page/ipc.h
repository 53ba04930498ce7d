#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace pelvar {

class WebWindow;

// One page request, attributed by the program (never by what the page claims).
struct IpcRequest {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    // True when the page sent raw bytes instead of an argument object.
    bool bytes_payload = false;
    std::string window_label;
    std::string webview_label;
    // The address the web view has committed for the calling document.
    std::string origin_url;
    // True when the web view counts the address as the program's own content.
    bool local = false;
    std::shared_ptr<WebWindow> window;
};

// Answers one request exactly once, from any thread. Dropping every copy unanswered
// rejects the page's promise, so a lost request never hangs the page.
class Responder {
public:
    using Sink = std::function<void(bool ok, const std::string& payload)>;

    Responder() = default;
    explicit Responder(Sink sink);

    void resolve(const nlohmann::json& value) const;
    // Keeps the value's own key order (records whose keys the page reads in order).
    void resolve_ordered(const nlohmann::ordered_json& value) const;
    void reject(const std::string& text) const;
    // A responder that answers through this one and then runs `after`, also when it is
    // dropped unanswered.
    Responder then(std::function<void()> after) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pelvar
