#pragma once

#include <mutex>

namespace pelvar {

// The zoom factor of the main web view (1.0 is 100 %). The menu handler changes it, and a
// zoom the user makes in the page itself (Ctrl with the wheel, a pinch) is taken into it so
// that the menu's next step starts from what the page shows; it is not applied to a newly
// created web view and not kept between runs.
struct Zoom {
    std::mutex mutex;
    double factor = 1.0;
};

inline constexpr double kZoomStep = 0.1;
inline constexpr double kZoomMax = 3.0;
inline constexpr double kZoomMin = 0.5;
inline constexpr double kZoomReset = 1.0;

// The steps add or subtract in plain binary floating point and are never rounded, so that
// the factor follows the exact sequence the menu promises (1.2000000000000002, ...).
double zoom_in(double factor);
double zoom_out(double factor);
double zoom_reset();
// A factor the page took by itself, brought into the menu's range.
double zoom_within_range(double factor);

}  // namespace pelvar
