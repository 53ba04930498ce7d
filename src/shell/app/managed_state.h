#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace pelvar {

// The restart-to-update menu item, shared by the View menu (which creates it) and the
// update cycle (which enables it): it lives here so that neither includes the other.
struct RestartItem {
    std::mutex mutex;
    std::optional<std::string> item_id;
};

}  // namespace pelvar
