#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/links/handoff.h"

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
    // Before there is a listener (the first instance is still starting) the link becomes the
    // current link instead, which launch_links gives to the setup step.
    void offer_arguments(const std::vector<std::string>& args) {
        auto link = link_from_arguments(args, schemes_);
        if (!link) return;
        Listener listener;
        {
            std::lock_guard lock(mutex_);
            listener = listener_;
            if (!listener) handed_over_ = *link;
        }
        if (listener) listener({*link});
    }

    // The current link: the last one a second launch handed over before there was a
    // listener, otherwise the one this launch's own arguments (program path first) carry.
    std::vector<std::string> launch_links(const std::vector<std::string>& own_args) const {
        {
            std::lock_guard lock(mutex_);
            if (handed_over_) return {*handed_over_};
        }
        if (auto link = link_from_arguments(own_args, schemes_)) return {*link};
        return {};
    }

private:
    std::vector<std::string> schemes_;
    mutable std::mutex mutex_;
    Listener listener_;
    std::optional<std::string> handed_over_;
};

}  // namespace pelvar
