#pragma once

class QWidget;

namespace vael {

// What the whole application does for the keyboard and screen readers, whatever the window:
// - Return or Enter on a focused push or tool button presses it, as Space does (where focus is on no
//   button, a dialog's default button still takes Return);
// - a menu open on screen is listed among the application's windows, so a screen reader reaches it
//   and its entries (Qt leaves popups out of the tree);
// - a control Tab or Shift+Tab reaches inside a scroll area is scrolled into view, wherever focus
//   came from;
// - a window made of a plain widget reads as a window;
// - a combo box reads by its label (its accessible name), its choice as its value.
// Installed once, before the first window shows; later calls do nothing.
void installKeyboardAccess();

// A window whose buttons Return never presses (a sheet whose action must be pressed on purpose:
// an invite, a grant); Space and a click still do.
void keepReturnFromButtons(QWidget* window);

}  // namespace vael
