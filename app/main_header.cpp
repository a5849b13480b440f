/*
 * Builds one label of fixed height that shows the title, and lays a home page button and a version
 * label over its right-hand corners. Both are children of that label and are placed by a grid set
 * on it, so the caller has a single widget to lay out.
 */
#include "app/main_header.h"

#include "app/pictures.h"
#include "core/app_title.h"
#include "core/maker_pages.h"
#include "platform/accessible_names.h"
#include "platform/shell.h"

#include <QGridLayout>
#include <QLabel>
#include <QToolButton>

namespace kavio {

namespace {

constexpr int kHeaderHeight = 100;

}  // namespace

QWidget *CreateMainHeader(QWidget *parent)
{
    auto *imgHeader = new QLabel(parent);
    imgHeader->setTextFormat(Qt::RichText);
    imgHeader->setText(QStringLiteral("Kavio<br><span style=\"font-size: 13px; font-weight: normal;\">"
                                      "Flash Video To Desktop Software</span>"));
    imgHeader->setObjectName(QStringLiteral("imgHeader"));
    imgHeader->setFixedHeight(kHeaderHeight);
    imgHeader->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto *lblVersion = new QLabel(QString::fromLatin1(VersionLabel), imgHeader);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    auto *btnMakerHome = new QToolButton(imgHeader);
    btnMakerHome->setObjectName(QStringLiteral("btnMakerHome"));
    btnMakerHome->setIcon(ApplicationIcon());
    btnMakerHome->setIconSize(QSize(14, 14));
    // The button of 20 by 16 holds an icon of 14 by 14, which leaves 3 pixels on the left and
    // right and 1 above and below, so there is no room for padding.
    btnMakerHome->setStyleSheet(QStringLiteral("padding: 0px;"));
    btnMakerHome->setFixedSize(20, 16);
    btnMakerHome->setToolTip(MakerHomePage());
    Name(btnMakerHome, QStringLiteral("Go to the maker's home page"));
    btnMakerHome->setFocusPolicy(Qt::NoFocus);
    btnMakerHome->setCursor(Qt::PointingHandCursor);
    QObject::connect(btnMakerHome, &QToolButton::clicked, imgHeader, [] { DesktopShell().Open(MakerHomePage()); });
    auto *corners = new QGridLayout(imgHeader);
    // The margins of 6 and 4 leave 90 of the 100 pixels of height for the two rows.
    corners->setContentsMargins(0, 6, 8, 4);
    corners->addWidget(btnMakerHome, 0, 0, Qt::AlignRight | Qt::AlignTop);
    corners->addWidget(lblVersion, 1, 0, Qt::AlignRight | Qt::AlignBottom);
    return imgHeader;
}

}  // namespace kavio
