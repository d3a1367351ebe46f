#pragma once

class QWidget;

namespace dirvane::ui {

// Makes a hidden top-level window map in the normal state the next time it is shown. Minimising
// a window leaves "start iconic" in its window-manager hints; when the window manager restores it
// (from a taskbar) the toolkit never clears that, and the window would come back minimised after
// it was hidden once. Does nothing off X11.
void forgetIconicStart(QWidget *window);

} // namespace dirvane::ui
