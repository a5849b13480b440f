/*
 * Turns SVG drawings into pixmaps, and builds the icon by drawing one picture at eight sizes, so
 * that none is scaled from another.
 */
#include "app/pictures.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace kavio {

QPixmap RenderPicture(const QString &svg, QSize size, qreal devicePixelRatio)
{
    QSvgRenderer renderer(svg);
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, which would show wherever the drawing leaves gaps.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        renderer.render(&painter);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return QPixmap::fromImage(image);
}

QIcon ApplicationIcon()
{
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(RenderPicture(QString::fromLatin1(IconPicture), QSize(side, side)));
    return icon;
}

}  // namespace kavio
