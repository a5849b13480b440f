#pragma once

class QWidget;

namespace kavio {

// The main window's header above its tabs: the title and the program's
// line, the version in the bottom right corner and, in the top right, the
// button to the maker's home page (Qt cannot add one to the desktop's title
// bar). Both corners stay in place however wide the window is.
QWidget *CreateMainHeader(QWidget *parent);

}  // namespace kavio
