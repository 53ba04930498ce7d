#include "shell/platform_factory.h"

#include <cstdlib>

namespace pelvar {

std::shared_ptr<Backend> make_backend() { std::abort(); }

}  // namespace pelvar
