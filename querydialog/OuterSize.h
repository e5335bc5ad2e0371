#pragma once

// Window sizes that count the window manager's frame. A size given to a top-level widget is its
// inner size; where a frame is drawn around it, the frame's extent is known only once the window
// is shown.

#include <QSize>

class QWidget;

// Gives `window` the outer size `outer`, frame included. Until a frame is known the inner size
// is `outer`; when the window is shown with a frame, the frame's extent is taken off once, as
// long as the window still has the size given here (a size the user chose is left alone).
// Without a frame (offscreen) nothing changes. `fixed` keeps the user from resizing the window.
void SetOuterSize(QWidget* window, QSize outer, bool fixed);
