/*
 * Chooses the Linux implementations behind the shell's factory functions: the wx backend and the
 * opener, notification and dialog extensions, with a new shared object per call.
 */
#include "platform/linux/desktop_facilities_linux.h"
#include "platform/wx/wx_backend.h"
#include "shell/platform_factory.h"

namespace pelvar {

std::shared_ptr<Backend> make_backend() { return std::make_shared<WxBackend>(); }
std::shared_ptr<Extension> make_opener_extension() { return std::make_shared<OpenerExtension>(); }
std::shared_ptr<Extension> make_notification_extension() {
    return std::make_shared<NotificationExtension>();
}
std::shared_ptr<Extension> make_dialog_extension() { return std::make_shared<DialogExtension>(); }

}  // namespace pelvar
