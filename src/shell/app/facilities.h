#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/base/result.h"

namespace pelvar {

// Opens addresses with the desktop's default handler and shows files in the file manager.
class Opener {
public:
    virtual ~Opener() = default;
    virtual Status open_url(const std::string& url) = 0;
    // Shows the folder that holds `path` with the item selected.
    virtual Status reveal(const std::filesystem::path& path) = 0;
};

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual Status show(const std::string& title, const std::string& body) = 0;
};

// The answer of a save dialog: a chosen path, or nothing when the user cancelled.
using SaveAnswer = std::optional<std::filesystem::path>;

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shows the native save dialog without blocking the caller or the event loop. The
    // callback runs once with the answer; if the dialog is lost it is destroyed uncalled,
    // which the caller sees as a closed channel.
    virtual void save_file(const std::string& suggested_name,
                           std::function<void(SaveAnswer)> answer) = 0;
    // A non-blocking error message box with one OK button and no owner window.
    virtual void show_error(const std::string& title, const std::string& message) = 0;
};

// Registration of the custom schemes and delivery of opened links.
class DeepLinks {
public:
    virtual ~DeepLinks() = default;
    virtual Status register_schemes() = 0;
    // The current link: the one a second launch handed over before there was a listener,
    // otherwise the one the process was launched with, if its arguments held one.
    virtual Result<std::vector<std::string>> launch_links() = 0;
    // Kept for the life of the application; each delivery is an ordered list of URLs.
    virtual void set_listener(std::function<void(std::vector<std::string>)> listener) = 0;
    // A second launch's arguments (program path first): may deliver a link to the listener.
    virtual void offer_arguments(const std::vector<std::string>& args) = 0;
};

}  // namespace pelvar
