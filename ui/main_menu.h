// The main menu: backdrop, menu box, highlight and the key loop that returns the mode.
#pragma once

#include "platform/console.h"

namespace kx {

// The menu's current item (1 to 5) lives for the whole program; one per run.
struct MenuState {
  int i = 1;
};

// Draws the menu screen and returns 0 (exit) or the mode 1 to 4.
int main_menu(Console& con, MenuState& menu);
void set_background(Console& con);
void draw_menu_back(Console& con);
void draw_menu(Console& con);
void high_light_choices(Console& con, int i);

}  // namespace kx
