#pragma once

class QWidget;

namespace dirvane::ui {

// Moves a top-level window so that its frame sits in the middle of the primary screen's
// available area (the screen without panels and docks). Does nothing without a screen.
void centreOnScreen(QWidget &window);

} // namespace dirvane::ui
