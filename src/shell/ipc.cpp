/*
 * Delivers at most one answer to a sink: State is held by shared pointer, and the first resolve or
 * reject empties it, so later ones do nothing.
 */
#include "shell/ipc.h"

#include <mutex>

namespace pelvar {

struct Responder::State {
    std::mutex mutex;
    Sink sink;

    void answer(bool ok, const std::string& payload) {
        Sink taken;
        {
            // The sink is called after the lock is released, so one that answers again cannot
            // deadlock.
            std::lock_guard lock(mutex);
            taken = std::move(sink);
            // A moved-from std::function has an unspecified value; emptying it marks the answer as
            // given.
            sink = nullptr;
        }
        if (taken) taken(ok, payload);
    }

    // When the last owner goes without answering, the sink still hears a failure.
    ~State() {
        if (sink) sink(false, "channel closed");
    }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
}

void Responder::resolve(const nlohmann::json& value) const {
    if (state_) state_->answer(true, value.dump());
}

void Responder::resolve_ordered(const nlohmann::ordered_json& value) const {
    if (state_) state_->answer(true, value.dump());
}

void Responder::reject(const std::string& text) const {
    if (state_) state_->answer(false, text);
}

}  // namespace pelvar
