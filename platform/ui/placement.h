#pragma once

class QWidget;

namespace rtl::ui {

// Fits a window into the available area of the screen it opens on (its
// parent's, else the primary one), shrinking it no smaller than its minimum
// size, and centres it on its parent's window (on the screen without one).
// Call before showing it.
void placeWindow(QWidget &window, const QWidget *parent);

} // namespace rtl::ui
