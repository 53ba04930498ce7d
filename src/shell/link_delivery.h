#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/handoff.h"

namespace pelvar {

// The opened-link listener of a deep-link facility, and the hand-over of the link that a
// second launch's arguments carry. Shared by every platform's facility.
class LinkDelivery {
public:
    using Listener = std::function<void(std::vector<std::string>)>;

    explicit LinkDelivery(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

    const std::vector<std::string>& schemes() const { return schemes_; }

    void set_listener(Listener listener) {
        std::lock_guard lock(mutex_);
        listener_ = std::move(listener);
    }

    // Delivers the arguments' link (program path first) as a list of one, if they hold one.
    void offer_arguments(const std::vector<std::string>& args) {
        auto link = link_from_arguments(args, schemes_);
        if (!link) return;
        Listener listener;
        {
            std::lock_guard lock(mutex_);
            listener = listener_;
        }
        if (listener) listener({*link});
    }

private:
    std::vector<std::string> schemes_;
    std::mutex mutex_;
    Listener listener_;
};

}  // namespace pelvar
