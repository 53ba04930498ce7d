// Boost.URL's own sources, compiled into the navigation guard: Debian's static archive is
// built for programs (position-independent executables), which a shared module cannot take.
#include <boost/url/src.hpp>
