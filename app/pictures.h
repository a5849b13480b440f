#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace kavio {

// The program's pictures are SVG drawings carried as Qt resources, drawn at
// the size they are shown at, so they stay sharp on any screen.

// The drawing at resource path svg, drawn into size (in device-independent
// pixels) on a transparent ground.
QPixmap RenderPicture(const QString &svg, QSize size, qreal devicePixelRatio = 1.0);

// The program's icon at the sizes desktops ask for.
QIcon ApplicationIcon();

// Resource paths of the drawings.
inline constexpr const char *IconPicture = ":/pictures/kavio.svg";
inline constexpr const char *AboutPicture = ":/pictures/about.svg";

}  // namespace kavio
