#pragma once

#include <functional>
#include <string>

#include "shell/app/app.h"
#include "shell/app/facilities.h"

namespace pelvar {

// xdg-open for addresses; the file manager's ShowItems over D-Bus to reveal a file.
class LinuxOpener : public Opener {
public:
    Status open_url(const std::string& url) override;
    Status reveal(const std::filesystem::path& path) override;
};

// org.freedesktop.Notifications, with the app's name, icon and desktop entry.
class LinuxNotifier : public Notifier {
public:
    LinuxNotifier(std::string app_name, std::string desktop_entry);
    Status show(const std::string& title, const std::string& body) override;
    // The same with a click: `on_click` runs on the calling thread's main context (the
    // event loop) when the user clicks the notification. Servers without actions show it
    // all the same and never call it.
    Status show(const std::string& title, const std::string& body, std::function<void()> on_click);

private:
    std::string app_name_;
    std::string desktop_entry_;
};

// GTK dialogs driven from the event loop without blocking it.
class GtkDialogs : public Dialogs {
public:
    explicit GtkDialogs(App app) : app_(std::move(app)) {}
    void save_file(const std::string& suggested_name,
                   std::function<void(SaveAnswer)> answer) override;
    void show_error(const std::string& title, const std::string& message) override;

private:
    App app_;
};

// The opener, notification and dialog facilities in that order.
class OpenerFacility : public Facility {
public:
    Status init(App& app) override;
};
class NotificationFacility : public Facility {
public:
    Status init(App& app) override;
};
class DialogFacility : public Facility {
public:
    Status init(App& app) override;
};

}  // namespace pelvar
