#pragma once

#include <gtk/gtk.h>

#include <string>

namespace pelvar {

// Sets both halves of WM_CLASS of a top-level window shown on X11 (realising it first);
// nothing elsewhere. Apart because Xlib's headers define names ours use (Status).
void set_x11_window_class(GtkWidget* window, const std::string& name);

}  // namespace pelvar
