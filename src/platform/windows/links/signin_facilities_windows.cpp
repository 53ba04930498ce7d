// The sign-in facilities on Windows: the single instance (named mutex and copy-data
// window) and the deep links registered per user in the registry.
#include <windows.h>

#include <cstdio>
#include <mutex>

#include "platform/windows/links/scheme_registry_windows.h"
#include "platform/windows/links/single_instance_windows.h"
#include "platform/windows/base/text_windows.h"
#include "shell/app/platform.h"
#include "shell/links/handoff.h"
#include "shell/links/link_delivery.h"

namespace pelvar {

namespace {

// A program started from the desktop or a browser has no console: the words go to standard
// error for a caller that captures it, and to a message box the user sees.
[[noreturn]] void report_unanswered(App& app) {
    const Settings& settings = app.settings();
    const std::string message = unanswered_handoff_message(
        settings.product_name, process_arguments(), deep_link_schemes(settings.facility_settings("deep-link")));
    std::fputs(message.c_str(), stderr);
    std::fflush(stderr);
    // The box has the product's name as its title; its text is the sentence after "Name: ".
    std::string sentence = message.substr(settings.product_name.size() + 2);
    sentence.pop_back();
    if (!sentence.empty() && sentence[0] >= 'a' && sentence[0] <= 'z') sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
    MessageBoxW(nullptr, widen(sentence).c_str(), widen(settings.product_name).c_str(),
                MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
    app.exit(kUnansweredHandOffExitStatus);
}

class WindowsSingleInstance : public Facility {
public:
    explicit WindowsSingleInstance(platform::SecondLaunchCallback on_second_instance)
        : on_second_instance_(std::move(on_second_instance)) {}

    Status init(App& app) override {
        App handle = app;
        platform::SecondLaunchCallback callback = on_second_instance_;
        // The receiving window belongs to this (the event-loop) thread, so the hand-off
        // runs there, inside the second launch's SendMessage.
        auto role = start_single_instance(app.settings().identifier,
                                          [handle, callback](std::vector<std::string> args, std::string cwd) {
                                              handle.facility<DeepLinks>().offer_arguments(args);
                                              if (callback) callback(handle, std::move(args), std::move(cwd));
                                          });
        // Without the mutex or the window this process simply runs on its own.
        if (!role) return ok();
        if (*role == InstanceRole::handed_off) app.exit(0);
        if (*role == InstanceRole::unanswered) report_unanswered(app);
        // The program an installer starts must become the first instance, not hand its
        // link to this one as it goes.
        if (*role == InstanceRole::first) app.on_exit_cleanup([] { release_single_instance(); });
        return ok();
    }

private:
    platform::SecondLaunchCallback on_second_instance_;
};

class WindowsDeepLinks : public DeepLinks {
public:
    WindowsDeepLinks(std::vector<std::string> schemes, std::string identifier)
        : delivery_(std::move(schemes)), identifier_(std::move(identifier)) {}

    Status register_schemes() override {
        for (const auto& scheme : delivery_.schemes())
            if (auto written = register_scheme(scheme, identifier_); !written) return written;
        return ok();
    }

    Result<std::vector<std::string>> launch_links() override {
        return delivery_.launch_links(process_arguments());
    }

    void set_listener(std::function<void(std::vector<std::string>)> listener) override {
        delivery_.set_listener(std::move(listener));
    }

    void offer_arguments(const std::vector<std::string>& args) override {
        delivery_.offer_arguments(args);
    }

private:
    LinkDelivery delivery_;
    std::string identifier_;
};

class WindowsDeepLinkFacility : public Facility {
public:
    Status init(App& app) override {
        const Settings& settings = app.settings();
        app.provide<DeepLinks>(std::make_shared<WindowsDeepLinks>(deep_link_schemes(settings.facility_settings("deep-link")),
                                                              settings.identifier));
        return ok();
    }
};

}  // namespace

std::shared_ptr<Facility> platform::make_single_instance_facility(platform::SecondLaunchCallback on_second_instance) {
    return std::make_shared<WindowsSingleInstance>(std::move(on_second_instance));
}

std::shared_ptr<Facility> platform::make_deep_link_facility() { return std::make_shared<WindowsDeepLinkFacility>(); }

}  // namespace pelvar
