#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "bridge/access_rules.h"
#include "bridge/update_command_hooks.h"
#include "shell/app/app.h"
#include "shell/page/ipc.h"

namespace pelvar::bridge {

// What `attention` answers when the calling web view is not alone in its window.
inline constexpr const char* kNotSingleWebView = "the calling web view is not the single web view of a window";

// How many page requests may wait while another holds the turn, and what those over it hear.
inline constexpr std::size_t kMaxWaitingRequests = 256;
inline constexpr const char* kTooManyWaiting = "muitos pedidos da página em espera";

bool is_page_command(const std::string& name);

// One page request: names of no command are "not found"; page commands and the
// facilities' commands go through the access check; then the page command runs.
// Runs on the event-loop thread; the asynchronous commands answer from the task pool.
void handle_page_request(const App& app, const AccessTable& table, IpcRequest request,
                         const Responder& responder, const UpdateCommands& updates);

// The handler to register with the application. The access table is read from the app's
// embedded settings on the first request; a table that does not load refuses everything.
std::function<void(App, IpcRequest, Responder)> page_request_handler(UpdateCommands updates);

}  // namespace pelvar::bridge
