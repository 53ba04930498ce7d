/*
 * Builds the Linux extensions for single-instance and deep-link handling, a new object per call,
 * returned as shared Extension pointers.
 */
#include "platform/linux/deep_links_linux.h"
#include "platform/linux/single_instance_linux.h"
#include "shell/platform_factory.h"

namespace pelvar {

std::shared_ptr<Extension> make_single_instance_extension(SecondLaunchCallback on_second_instance) {
    // Moved to spare a second copy.
    return std::make_shared<SingleInstanceExtension>(std::move(on_second_instance));
}

std::shared_ptr<Extension> make_deep_link_extension() { return std::make_shared<DeepLinkExtension>(); }

}  // namespace pelvar
