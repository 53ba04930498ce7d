#include "shell/page/ipc.h"

#include <mutex>

#include "shell/base/utf8.h"

namespace pelvar {

struct Responder::State {
    std::mutex mutex;
    Sink sink;

    void answer(bool ok, const std::string& payload) {
        Sink taken;
        {
            std::lock_guard lock(mutex);
            taken = std::move(sink);
            sink = nullptr;
        }
        if (taken) taken(ok, payload);
    }

    ~State() {
        if (sink) sink(false, "channel closed");
    }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
}

// A reply must reach the page whatever bytes a command put into it: the JSON writer
// would throw on invalid UTF-8 and the page's promise would never settle.
void Responder::resolve(const nlohmann::json& value) const {
    if (state_) state_->answer(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::resolve_ordered(const nlohmann::ordered_json& value) const {
    if (state_) state_->answer(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::reject(const std::string& text) const {
    if (state_) state_->answer(false, to_valid_utf8(text));
}

Responder Responder::then(std::function<void()> after) const {
    return Responder([inner = state_, after = std::move(after)](bool ok, const std::string& payload) {
        if (inner) inner->answer(ok, payload);
        after();
    });
}

}  // namespace pelvar
