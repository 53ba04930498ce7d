// The Linux platform: wx + WebKitGTK, with GLib, D-Bus and XDG facilities.
#include "platform/linux/deep_links_linux.h"
#include "platform/linux/desktop_facilities_linux.h"
#include "platform/linux/single_instance_linux.h"
#include "platform/linux/wx_backend.h"
#include "shell/platform.h"

namespace pelvar::platform {

// Nothing is cached: a second call builds a second, independent backend, so callers must share the
// pointer they got.
std::shared_ptr<Backend> make_backend() { return std::make_shared<WxBackend>(); }

std::shared_ptr<Facility> make_single_instance_facility(SecondLaunchCallback on_second_instance) {
    // The callback came in by value and is moved on, so it must not be read here after this.
    return std::make_shared<SingleInstanceFacility>(std::move(on_second_instance));
}
std::shared_ptr<Facility> make_deep_link_facility() { return std::make_shared<DeepLinkFacility>(); }
std::shared_ptr<Facility> make_opener_facility() { return std::make_shared<OpenerFacility>(); }
// Like its neighbours, returns the concrete object as a Facility pointer that still destroys it as
// its own type.
std::shared_ptr<Facility> make_notification_facility() {
    return std::make_shared<NotificationFacility>();
}
std::shared_ptr<Facility> make_dialog_facility() { return std::make_shared<DialogFacility>(); }

}  // namespace pelvar::platform
