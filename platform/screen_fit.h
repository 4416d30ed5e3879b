#pragma once

class QWidget;

namespace mixtrel::platform {

// Shrinks a window whose frame would not fit the available area of its screen, and centres it
// there, so that its title bar and its bottom edge stay on screen; a window that fits is left as
// it is. A fixed size gives way too. Call it as the window is shown: the frame is known then,
// where the window system tells it, and is otherwise taken as a usual title bar and border.
void fitOnScreen(QWidget& window);

} // namespace mixtrel::platform
