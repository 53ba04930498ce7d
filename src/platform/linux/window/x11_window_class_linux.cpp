/*
 * Writes one name into both WM_CLASS fields through Xlib, using GTK's native window.
 */
#include "platform/linux/window/x11_window_class_linux.h"

#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace pelvar {

void set_x11_window_class(GtkWidget* window, const std::string& name) {
    if (!window || !GDK_IS_X11_DISPLAY(gtk_widget_get_display(window))) return;
    gtk_widget_realize(window);
    GdkWindow* native = gtk_widget_get_window(window);
    if (!native || !GDK_IS_X11_WINDOW(native)) return;
    // XClassHint wants writable strings, so each field points into its own copy, alive through the
    // call.
    std::string res_name = name;
    std::string res_class = name;
    XClassHint hint{res_name.data(), res_class.data()};
    XSetClassHint(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native), &hint);
}

}  // namespace pelvar
