#pragma once

class QWidget;

namespace mixtrel::platform {

// Shrinks a window whose frame would not fit the available area of its screen, and centres it
// there, so that its title bar and its bottom edge stay on screen; a window that fits stays at its
// size and is only moved in where its frame would reach past the screen. A fixed size gives way
// too. Call it as the window is shown. Until the window system tells the frame it has drawn (on
// X11 only once the window manager has framed the window), a usual title bar and border stand in
// for it; when the real frame becomes known, or changes, the window is fitted again with it.
void fitOnScreen(QWidget& window);

} // namespace mixtrel::platform
