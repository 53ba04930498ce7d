#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app/app.h"
#include "shell/base/result.h"
#include "updates/release.h"

namespace pelvar {

// The one piece of update information the page sees. Field order is the key order of
// its JSON form.
struct UpdateStatus {
    std::string version;
    std::string status;
    std::optional<std::string> latest;
    std::optional<std::uint32_t> progress;
    std::optional<std::string> error;
    std::optional<std::string> download_url;
    std::optional<std::uint64_t> checked_at;

    bool operator==(const UpdateStatus&) const = default;
};

// Compact JSON, keys in declaration order, every key present, null for absent fields.
// Fails only for text that is not valid UTF-8, which the record never holds: every
// change made through set_update_status leaves its texts valid.
Result<std::string> to_json(const UpdateStatus& status);
// The same record as a JSON value, for command replies.
nlohmann::ordered_json to_json_value(const UpdateStatus& status);

// A verified package held for installation, with the release it belongs to.
struct PendingUpdate {
    Release release;
    std::vector<std::uint8_t> bytes;
};

// Managed state: the record and the held package, each behind its own lock. No code
// path holds both locks at once.
struct Updates {
    std::mutex record_mutex;
    UpdateStatus record;
    std::mutex pending_mutex;
    std::optional<PendingUpdate> pending;
};

// Start-up values (running version, "idle"), set under the lock and not pushed: no
// window exists yet.
void initialize_update_status(App app);

UpdateStatus snapshot(App app);

// Locks, changes, makes the texts valid UTF-8 (invalid sequences become U+FFFD), copies,
// unlocks, pushes the copy and returns it.
UpdateStatus set_update_status(App app, const std::function<void(UpdateStatus&)>& change);

// Script channel to the main window first, then the application-wide event.
void push_update_status(App app, const UpdateStatus& status);

inline constexpr const char* kUpdateStateEvent = "pelvar:update-state";

}  // namespace pelvar
