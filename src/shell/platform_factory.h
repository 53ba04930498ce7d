#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"

namespace pelvar {

// Implemented once per platform (src/platform/linux, src/platform/windows).
std::shared_ptr<Backend> make_backend();
std::shared_ptr<Extension> make_opener_extension();
std::shared_ptr<Extension> make_notification_extension();
std::shared_ptr<Extension> make_dialog_extension();

// Called in the running instance, on the event-loop thread, once per second launch.
using SecondLaunchCallback = std::function<void(App, std::vector<std::string> args, std::string cwd)>;
std::shared_ptr<Extension> make_single_instance_extension(SecondLaunchCallback on_second_instance);
std::shared_ptr<Extension> make_deep_link_extension();

}  // namespace pelvar
