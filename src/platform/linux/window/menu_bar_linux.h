#pragma once

class wxMenuBar;
class wxCommandEvent;

namespace pelvar {

class WxBackend;
class WxWebWindow;

// Builds a frame's menu bar from the application's menu model.
wxMenuBar* build_wx_menu_bar(const WxBackend& backend);

// Standard items act on the frame and its web view; the program's own items go to the
// application's menu handler by their id.
void handle_menu_command(WxWebWindow* window, wxCommandEvent& event);

}  // namespace pelvar
