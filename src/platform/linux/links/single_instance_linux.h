#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app/app.h"
#include "shell/app/platform.h"

namespace pelvar {

class InstanceListener;

// One running instance per user: a second launch hands its working directory and
// arguments to the first over a Unix-domain socket and exits with code 0, or, when the
// first does not acknowledge within kHandOffDeadline, says so and exits with code 1.
class SingleInstanceFacility : public Facility {
public:
    using Callback = std::function<void(App, std::vector<std::string> args, std::string cwd)>;

    explicit SingleInstanceFacility(Callback on_second_instance);
    ~SingleInstanceFacility() override;

    Status init(App& app) override;

private:
    Callback on_second_instance_;
    std::shared_ptr<InstanceListener> listener_;
};

// What a second launch sends: the hand-off text, then the activation tokens it was given
// as NUL-terminated "NAME=value" fields.
std::string second_launch_payload(const std::string& cwd, const std::vector<std::string>& args);

// Runs on the event-loop thread for each second launch: passes its activation token to the
// windows, offers its arguments to the deep-link facility, then calls the callback.
void handle_second_launch(App app, const std::string& payload,
                          const SingleInstanceFacility::Callback& on_second_instance);

}  // namespace pelvar
