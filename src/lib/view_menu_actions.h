#pragma once

#include "menu/view_menu.h"

namespace pelvar {

// The View menu's reach into the update cycle and the main window's address.
MenuActions view_menu_actions();

}  // namespace pelvar
