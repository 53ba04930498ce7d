#include "bridge/page_commands.h"

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "bridge/command_args.h"
#include "bridge/save_file_command.h"

namespace pelvar::bridge {
namespace {

constexpr std::array<std::string_view, 8> kPageCommands = {
    "open_external", "attention",   "notify",        "save_file",
    "reveal_path",   "update_state", "check_updates", "install_update",
};

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Facility commands are refused by the access rules rather than reported unknown.
bool is_known_command(const App& app, const std::string& name) {
    return is_page_command(name) || starts_with(name, "plugin:") ||
           is_catalogued_command(app.settings().access, name);
}

void open_external(const App& app, const IpcRequest& request, const Responder& responder) {
    auto url = text_arg(request, "url");
    if (!url) return responder.reject(url.error());
    // Byte-exact prefixes: other schemes, other letter case and leading blanks open nothing.
    if (starts_with(*url, "http://") || starts_with(*url, "https://")) (void)app.facility<Opener>().open_url(*url);
    responder.resolve(nullptr);
}

void attention(const IpcRequest& request, const Responder& responder) {
    auto& window = request.window;
    if (!window || window->web_view_count() != 1) return responder.reject(kNotSingleWebView);
    auto focused = window->has_focus();
    if (!focused || !focused.value()) (void)window->request_attention();
    responder.resolve(nullptr);
}

void notify(const App& app, const IpcRequest& request, const Responder& responder) {
    auto title = text_arg(request, "title");
    if (!title) return responder.reject(title.error());
    auto body = text_arg(request, "body");
    if (!body) return responder.reject(body.error());
    (void)app.facility<Notifier>().show(*title, *body);
    responder.resolve(nullptr);
}

void reveal_path(const App& app, const IpcRequest& request, const Responder& responder) {
    auto path = text_arg(request, "path");
    if (!path) return responder.reject(path.error());
    if (!path->empty()) {
        std::error_code error;
        auto absolute = std::filesystem::absolute(std::filesystem::path(*path), error);
        if (!error && std::filesystem::exists(absolute, error) && !error) (void)app.facility<Opener>().reveal(absolute);
    }
    responder.resolve(nullptr);
}

}  // namespace

bool is_page_command(const std::string& name) {
    for (auto command : kPageCommands)
        if (command == name) return true;
    return false;
}

void handle_page_request(const App& app, const AccessTable& table, const IpcRequest& request,
                         const Responder& responder, const UpdateCommands& updates) {
    const std::string& name = request.command;
    if (!is_known_command(app, name)) return responder.reject("Command " + name + " not found");
    if (auto granted = check_access(table, request); !granted) return responder.reject(granted.error());

    if (name == "open_external") return open_external(app, request, responder);
    if (name == "attention") return attention(request, responder);
    if (name == "notify") return notify(app, request, responder);
    if (name == "save_file") return run_save_file(app, request, responder);
    if (name == "reveal_path") return reveal_path(app, request, responder);
    if (name == "update_state") return responder.resolve_ordered(updates.state(app));
    if (name == "install_update") return responder.resolve_ordered(updates.install(app));
    if (name == "check_updates") {
        app.spawn([app, responder, check = updates.check] { responder.resolve_ordered(check(app)); });
        return;
    }
    // A granted name that no command serves: a facility command someone granted.
    responder.reject("Command " + name + " not found");
}

std::function<void(App, IpcRequest, Responder)> page_request_handler(UpdateCommands updates) {
    struct Loaded {
        std::once_flag once;
        AccessTable table;
    };
    auto loaded = std::make_shared<Loaded>();
    return [loaded, updates = std::move(updates)](App app, IpcRequest request, Responder responder) {
        std::call_once(loaded->once, [&] {
            auto table = load_access_table(app.settings().access, app.settings().frontend_url);
            if (table) loaded->table = std::move(table.value());
        });
        handle_page_request(app, loaded->table, request, responder, updates);
    };
}

}  // namespace pelvar::bridge
