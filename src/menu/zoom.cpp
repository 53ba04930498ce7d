/*
 * Steps, resets and limits the zoom factor: zooming in from 2.95 gives 3.0, not 3.05.
 */
#include "menu/zoom.h"

#include <algorithm>

namespace pelvar {

double zoom_in(double factor) { return std::min(factor + kZoomStep, kZoomMax); }

double zoom_out(double factor) { return std::max(factor - kZoomStep, kZoomMin); }

double zoom_reset() { return kZoomReset; }

double zoom_within_range(double factor) { return std::clamp(factor, kZoomMin, kZoomMax); }

}  // namespace pelvar
