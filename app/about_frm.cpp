/*
 * Builds a fixed-size box from top to bottom in the constructor, the lower controls placed from
 * the geometry of what stands above them, so the order of the steps matters. CreateBuiltOn ends
 * the column and gives the box its final height. A QLabel has no click signal, so the dialog
 * filters the events of its three link labels: eventFilter turns a left click into the matching
 * handler, and the pointer entering or leaving the help label into a colour change.
 */
#include "app/about_frm.h"

#include "app/pictures.h"
#include "core/app_title.h"
#include "core/libraries.h"
#include "core/maker_pages.h"
#include "platform/key_release_actions.h"
#include "platform/shell.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace kavio {

namespace {

// The picture's part of the box; the libraries and Close follow below it.
constexpr QSize ClientSize(360, 362);
constexpr int Margin = 10;
// QRect's right() and bottom() name the last pixel inside: 5 + 350 - 1 = 354 and 5 + 302 - 1 =
// 306.
constexpr QRect PictureRect(5, 5, 350, 302);
const QColor HelpColour(43, 53, 77);

// A label that acts as a link: hand cursor, hint, a click handled by the box.
void MakeLink(QLabel *label, const QString &hint)
{
    label->setCursor(Qt::PointingHandCursor);
    label->setToolTip(hint);
}

// A label of its text's size, centred across the box at height y.
void CentreAt(QLabel *label, int y)
{
    // The x comes from the fitted width: a label 100 wide goes to (360 - 100) / 2 = 130. Text and
    // font must be set before the call, or the label ends up off centre.
    label->adjustSize();
    label->move((ClientSize.width() - label->width()) / 2, y);
}

}  // namespace

TAboutFrm::TAboutFrm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutFrm"));
    setWindowTitle(QStringLiteral("About Kavio"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    // Every control carries its own colours: the box is white whatever skin
    // the rest of the program wears.
    pnlAbout = new QFrame(this);
    pnlAbout->setObjectName(QStringLiteral("pnlAbout"));
    // The height is provisional: CreateBuiltOn sets the final one once the libraries' text is
    // measured.
    pnlAbout->setGeometry(QRect(QPoint(), ClientSize));
    pnlAbout->setStyleSheet(QStringLiteral("QFrame#pnlAbout { background: white; border: none; }"));

    imgAbout = new QLabel(pnlAbout);
    imgAbout->setObjectName(QStringLiteral("imgAbout"));
    imgAbout->setGeometry(PictureRect);
    imgAbout->setStyleSheet(QStringLiteral("background: white;"));
    imgAbout->setPixmap(RenderPicture(QString::fromLatin1(AboutPicture), PictureRect.size(), devicePixelRatioF()));
    MakeLink(imgAbout, QStringLiteral("Go to Kavio Home Page!"));

    // Made after imgAbout, so it is stacked above the picture, which shows through its transparent
    // background.
    lblVersion = new QLabel(QString::fromLatin1(VersionLabel), pnlAbout);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    lblVersion->adjustSize();
    // Right-aligned inside the picture: a label 60 wide starts at 354 - 8 - 60 = 286.
    lblVersion->move(PictureRect.right() - 8 - lblVersion->width(), PictureRect.top() + 6);

    lblQuillmere = new QLabel(QString::fromLatin1(OrganisationName), pnlAbout);
    lblQuillmere->setObjectName(QStringLiteral("lblQuillmere"));
    QFont makerFont(QStringLiteral("Arial"));
    makerFont.setPixelSize(19);
    makerFont.setBold(true);
    lblQuillmere->setFont(makerFont);
    lblQuillmere->setStyleSheet(QStringLiteral("color: silver; background: transparent;"));
    MakeLink(lblQuillmere, QStringLiteral("Do you wanna know more? Go to -> ") + MakerHomePage());
    CentreAt(lblQuillmere, PictureRect.bottom() + 3);

    lblKavioHelp = new QLabel(QStringLiteral("Kavio Help"), pnlAbout);
    lblKavioHelp->setObjectName(QStringLiteral("lblKavioHelp"));
    QFont helpFont = lblKavioHelp->font();
    helpFont.setBold(true);
    lblKavioHelp->setFont(helpFont);
    SetHelpColour(HelpColour);
    MakeLink(lblKavioHelp, QStringLiteral("Read Kavio Help"));
    CentreAt(lblKavioHelp, lblQuillmere->geometry().bottom() + 3);

    CreateBuiltOn(lblKavioHelp->geometry().bottom() + 8);

    // eventFilter casts the sender of a mouse release to QLabel, so the filter belongs on labels
    // only.
    for (QLabel *link : {imgAbout, lblQuillmere, lblKavioHelp})
        link->installEventFilter(this);
    (new KeyReleaseActions(this))->On({this}, {Qt::Key_Escape}, [this] { close(); });
}

void TAboutFrm::CreateBuiltOn(int top)
{
    QStringList lines;
    for (const BuiltOn &library : BuiltOnLibraries()) {
        // A library without a version shows its bare name, with no trailing space.
        const QString name = library.Version.isEmpty() ? library.Name : library.Name + QLatin1Char(' ') + library.Version;
        // The label shows rich text, so a < or & in these strings would be read as markup unless
        // escaped.
        lines << QStringLiteral("<b>%1</b> (%2): %3").arg(name.toHtmlEscaped(), library.Licence.toHtmlEscaped(),
                                                          library.Role.toHtmlEscaped());
    }
    lblLibraries = new QLabel(pnlAbout);
    lblLibraries->setObjectName(QStringLiteral("lblLibraries"));
    lblLibraries->setTextFormat(Qt::RichText);
    lblLibraries->setWordWrap(true);
    lblLibraries->setText(QStringLiteral("Kavio is built on:<br>") + lines.join(QStringLiteral("<br>")));
    lblLibraries->setStyleSheet(QStringLiteral("color: #333333; background: transparent;"));
    lblLibraries->setFixedWidth(ClientSize.width() - 2 * Margin);
    // The text wraps at the width just fixed, 360 - 2 * 10 = 340, so text and width must be set
    // before the height is asked for.
    lblLibraries->setFixedHeight(lblLibraries->heightForWidth(lblLibraries->width()));
    lblLibraries->move(Margin, top);

    btnClose = new QPushButton(QStringLiteral("Close"), pnlAbout);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    // Keys act on their release here (Escape): Enter is no default press.
    btnClose->setAutoDefault(false);
    btnClose->resize(btnClose->sizeHint().expandedTo(QSize(88, 0)));
    btnClose->move(ClientSize.width() - Margin - btnClose->width(), lblLibraries->geometry().bottom() + 8);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);

    // bottom() is the last row inside, hence the + 1: a button ending at row 489 gives a height of
    // 489 + 1 + 10 = 500.
    const QSize size(ClientSize.width(), btnClose->geometry().bottom() + 1 + Margin);
    pnlAbout->resize(size);
    setFixedSize(size);
}

void TAboutFrm::imgAboutClick()
{
    DesktopShell().Open(ProductPage());
}

void TAboutFrm::lblQuillmereClick()
{
    DesktopShell().Open(MakerHomePage());
}

void TAboutFrm::lblKavioHelpClick()
{
    OpenHelpFile();
}

void TAboutFrm::lblKavioHelpMouseEnter()
{
    SetHelpColour(Qt::red);
}

void TAboutFrm::lblKavioHelpMouseLeave()
{
    SetHelpColour(HelpColour);
}

// Replaces the label's whole style sheet, so the transparent background is repeated. name() gives
// the form a style sheet reads: HelpColour becomes #2b354d.
void TAboutFrm::SetHelpColour(const QColor &colour)
{
    lblKavioHelp->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name()));
}

bool TAboutFrm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lblKavioHelp && event->type() == QEvent::Enter)
        lblKavioHelpMouseEnter();
    else if (watched == lblKavioHelp && event->type() == QEvent::Leave)
        lblKavioHelpMouseLeave();
    // Enter and Leave pass on to the base class as well, after the colour has changed.
    if (event->type() != QEvent::MouseButtonRelease)
        return QDialog::eventFilter(watched, event);

    // A click: the left button released over the control it was pressed on.
    const auto *mouse = static_cast<QMouseEvent *>(event);
    auto *label = static_cast<QLabel *>(watched);
    // The position is relative to the label, so a press dragged off it and released outside opens
    // nothing.
    if (mouse->button() != Qt::LeftButton || !label->rect().contains(mouse->position().toPoint()))
        return QDialog::eventFilter(watched, event);
    if (label == imgAbout)
        imgAboutClick();
    else if (label == lblQuillmere)
        lblQuillmereClick();
    else if (label == lblKavioHelp)
        lblKavioHelpClick();
    return true;
}

}  // namespace kavio
