/*
 * Builds update commands that share one in-memory record, kept alive by the closures that capture
 * it. Reading the state and running a check both return a copy of it, while an install writes an
 * error into it and publishes the result.
 */
#include "bridge/update_commands.h"

#include <memory>
#include <mutex>

namespace pelvar::bridge {

UpdateCommands standalone_update_commands() {
    struct Record {
        std::mutex mutex;
        nlohmann::json value;
    };
    auto record = std::make_shared<Record>();
    auto copy = [record](const App& app) {
        std::lock_guard lock(record->mutex);
        // Filled on first use, since the version comes from the app passed to the call.
        if (record->value.is_null()) {
            record->value = {{"version", app.version()}, {"status", "idle"}, {"latest", nullptr},
                             {"progress", nullptr}, {"error", nullptr}, {"downloadUrl", nullptr},
                             {"checkedAt", nullptr}};
        }
        return record->value;
    };
    UpdateCommands commands;
    commands.state = copy;
    commands.check = copy;
    commands.install = [record, copy](App app) {
        // Ensures the full record exists before its error is set. It locks the mutex itself, so it
        // must stay outside the block below.
        copy(app);
        nlohmann::json value;
        {
            std::lock_guard lock(record->mutex);
            record->value["error"] = "nenhuma atualização baixada";
            value = record->value;
        }
        // Published from the copy, with the lock released, so a listener that asks for the state
        // cannot deadlock.
        std::string literal = value.dump();
        if (auto window = app.window("main"))
            (void)window->eval("if (typeof window.__pelvarUpdateState === 'function') "
                               "window.__pelvarUpdateState(" + literal + ");");
        (void)app.emit("pelvar:update-state", literal);
        return value;
    };
    return commands;
}

}  // namespace pelvar::bridge
