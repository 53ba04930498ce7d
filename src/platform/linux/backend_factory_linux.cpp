#include "platform/wx/wx_backend.h"
#include "shell/platform_factory.h"

namespace pelvar {

std::shared_ptr<Backend> make_backend() { return std::make_shared<WxBackend>(); }

}  // namespace pelvar
