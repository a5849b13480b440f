#include "app/about_frm.h"
#include "app/pictures.h"
#include "app/skin_manager.h"
#include "platform/shell.h"

#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>

namespace kavio {
namespace {

bool Near(QRgb pixel, QColor colour, int tolerance)
{
    return qAbs(qRed(pixel) - colour.red()) + qAbs(qGreen(pixel) - colour.green()) +
               qAbs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// How many pixels of the widget, as it is drawn now, are close to colour.
int PixelsNear(QWidget *widget, QColor colour, int tolerance = 24)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += Near(image.pixel(x, y), colour, tolerance);
    return count;
}

const QColor HelpBlue(43, 53, 77);

class AboutFrmTest : public testing::Test {
protected:
    // A dark skin, so that a colour the box does not set itself would show.
    void SetUp() override { SkinManager::SetSkin(2); }
    void TearDown() override { qApp->setStyleSheet({}); }

    void Show()
    {
        frm.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frm));
    }

    TAboutFrm frm;
    test::FakeShell shell;
};

TEST_F(AboutFrmTest, HasItsSizeTextsHintsAndFonts)
{
    Show();
    EXPECT_EQ(frm.windowTitle(), QStringLiteral("About Kavio"));
    // The picture's 360 x 362 and, below it, the libraries and Close.
    EXPECT_EQ(frm.width(), 360);
    EXPECT_GT(frm.height(), 362);
    EXPECT_LT(frm.lblKavioHelp->geometry().bottom(), 362);
    EXPECT_EQ(frm.minimumSize(), frm.maximumSize());
    EXPECT_EQ(frm.pnlAbout->geometry(), frm.rect());

    EXPECT_EQ(frm.imgAbout->size(), QSize(350, 302));
    EXPECT_LE(frm.imgAbout->y(), 5);
    EXPECT_EQ(frm.imgAbout->geometry().center().x(), frm.rect().center().x());

    struct Label {
        QLabel *label;
        QString text;
        QString hint;  // empty: no hint, no hand
    };
    const Label labels[] = {
        {frm.imgAbout, QString(), QStringLiteral("Go to Kavio Home Page!")},
        {frm.lblQuillmere, QStringLiteral("Quillmere"),
         QStringLiteral("Do you wanna know more? Go to -> http://quillmere.example/")},
        {frm.lblVersion, QStringLiteral("Version 1.0.3"), QString()},
        {frm.lblKavioHelp, QStringLiteral("Kavio Help"), QStringLiteral("Read Kavio Help")},
    };
    for (const Label &l : labels) {
        SCOPED_TRACE(l.label->objectName().toStdString());
        EXPECT_EQ(l.label->text(), l.text);
        EXPECT_EQ(l.label->toolTip(), l.hint);
        EXPECT_EQ(l.label->cursor().shape(), l.hint.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
        EXPECT_TRUE(frm.rect().contains(l.label->geometry()));
    }

    // The version at the picture's top right; the maker centred below it.
    const QRect picture = frm.imgAbout->geometry();
    EXPECT_TRUE(picture.contains(frm.lblVersion->geometry()));
    EXPECT_GT(frm.lblVersion->geometry().left(), picture.center().x());
    EXPECT_LT(frm.lblVersion->geometry().bottom(), picture.top() + 40);
    EXPECT_GT(frm.lblQuillmere->y(), picture.bottom());
    EXPECT_NEAR(frm.lblQuillmere->geometry().center().x(), frm.rect().center().x(), 1);
    EXPECT_EQ(frm.lblQuillmere->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(frm.lblQuillmere->font().pixelSize(), 19);
    EXPECT_TRUE(frm.lblQuillmere->font().bold());
    EXPECT_TRUE(frm.lblKavioHelp->font().bold());
    EXPECT_GT(frm.lblKavioHelp->y(), frm.lblQuillmere->geometry().bottom());
}

TEST_F(AboutFrmTest, IsWhiteWithItsPictureAndLabelColoursUnderAnySkin)
{
    Show();
    const QImage box = frm.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const QString shot = qEnvironmentVariable("KAVIO_ABOUT_SHOT"); !shot.isEmpty())
        box.save(shot);
    // The panel's margins, beside and under the picture.
    for (const QPoint at : {QPoint(1, 150), QPoint(358, 150), QPoint(2, 359), QPoint(357, 359)})
        EXPECT_TRUE(Near(box.pixel(at), Qt::white, 6)) << at.x() << "," << at.y();

    // The picture is drawn: many colours, its header blue at the top.
    const QImage picture = frm.imgAbout->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 3)
        for (int x = 0; x < picture.width(); x += 3)
            colours.insert(picture.pixel(x, y));
    EXPECT_GT(colours.size(), 100);
    EXPECT_TRUE(Near(picture.pixel(10, 2), QColor(0x4a, 0x6f, 0xa5), 30));

    EXPECT_GT(PixelsNear(frm.lblQuillmere, QColor(192, 192, 192)), 20);
    EXPECT_GT(PixelsNear(frm.lblKavioHelp, HelpBlue), 20);
    EXPECT_GT(PixelsNear(frm.lblVersion, Qt::white), 20);

    const QIcon icon = ApplicationIcon();
    for (const int side : {16, 48, 256}) {
        const QImage image = icon.pixmap(side, side).toImage();
        EXPECT_EQ(image.size(), QSize(side, side));
        EXPECT_GT(qAlpha(image.pixel(side / 2, side / 2)), 200) << side;  // drawn, not an empty picture
    }
}

// Below the picture: the libraries Kavio is built on, each with its licence,
// and a Close button that closes the box.
TEST_F(AboutFrmTest, NamesTheLibrariesWithTheirLicencesAndCloses)
{
    Show();
    const QString text = frm.lblLibraries->text();
    for (const char *named : {"Qt " QT_VERSION_STR, "libcurl", "FFmpeg", "GStreamer", "yt-dlp", "LGPL 3",
                              "curl licence", "LGPL 2.1 or later", "GPL 2 or later", "Unlicense"})
        EXPECT_TRUE(text.contains(QLatin1String(named))) << named << " in " << text.toStdString();
    EXPECT_TRUE(frm.rect().contains(frm.lblLibraries->geometry()));
    EXPECT_GT(frm.lblLibraries->y(), frm.lblKavioHelp->geometry().bottom());
    EXPECT_TRUE(frm.rect().contains(frm.btnClose->geometry()));
    EXPECT_GT(frm.btnClose->y(), frm.lblLibraries->geometry().bottom());
    EXPECT_EQ(frm.btnClose->text(), QStringLiteral("Close"));
    frm.btnClose->click();
    EXPECT_FALSE(frm.isVisible());
}

TEST_F(AboutFrmTest, HelpLabelTurnsRedWhileTheMouseIsOverIt)
{
    Show();
    EXPECT_EQ(PixelsNear(frm.lblKavioHelp, Qt::red, 60), 0);

    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(frm.lblKavioHelp, &enter);
    EXPECT_GT(PixelsNear(frm.lblKavioHelp, Qt::red, 60), 20);
    EXPECT_EQ(PixelsNear(frm.lblKavioHelp, HelpBlue), 0);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(frm.lblKavioHelp, &leave);
    EXPECT_EQ(PixelsNear(frm.lblKavioHelp, Qt::red, 60), 0);
    EXPECT_GT(PixelsNear(frm.lblKavioHelp, HelpBlue), 20);

    // Only the help label changes colour.
    QApplication::sendEvent(frm.lblQuillmere, &enter);
    EXPECT_EQ(PixelsNear(frm.lblQuillmere, Qt::red, 60), 0);
}

TEST_F(AboutFrmTest, EachClickOpensItsPage)
{
    Show();
    const struct {
        QLabel *label;
        QString opened;
    } cases[] = {
        {frm.imgAbout, QStringLiteral("http://quillmere.example/projects/kavio")},
        {frm.lblQuillmere, QStringLiteral("http://quillmere.example/")},
        {frm.lblKavioHelp, HelpFilePath(QCoreApplication::applicationDirPath())},
        {frm.lblVersion, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label->objectName().toStdString());
        shell.opened.clear();
        QTest::mouseClick(c.label, Qt::LeftButton);
        EXPECT_EQ(shell.opened, c.opened.isEmpty() ? QStringList() : QStringList{c.opened});

        // Not a click: another button, or a press let go outside the control.
        shell.opened.clear();
        QTest::mouseClick(c.label, Qt::RightButton);
        QTest::mousePress(c.label, Qt::LeftButton);
        QTest::mouseRelease(c.label, Qt::LeftButton, {}, QPoint(c.label->width() + 5, c.label->height() / 2));
        EXPECT_TRUE(shell.opened.isEmpty());
    }
    EXPECT_TRUE(frm.isVisible());
}

TEST_F(AboutFrmTest, EscapeClosesTheBoxWhenItIsReleased)
{
    Show();
    QTest::keyClick(&frm, Qt::Key_Return);
    QTest::keyClick(&frm, Qt::Key_A);
    // A release whose press went elsewhere (it closed a menu or a box) is none of the box's.
    QTest::keyRelease(&frm, Qt::Key_Escape);
    EXPECT_TRUE(frm.isVisible());
    QTest::keyPress(&frm, Qt::Key_Escape);
    EXPECT_TRUE(frm.isVisible());
    QTest::keyRelease(&frm, Qt::Key_Escape);
    EXPECT_FALSE(frm.isVisible());
}

TEST_F(AboutFrmTest, EscapeEndsTheModalRun)
{
    // Shown as the main window shows it: modally, until Escape is let go.
    QTimer::singleShot(0, &frm, [this] {
        QTest::keyPress(&frm, Qt::Key_Escape);
        QTest::keyRelease(&frm, Qt::Key_Escape);
    });
    frm.exec();
    EXPECT_FALSE(frm.isVisible());
}

}  // namespace
}  // namespace kavio
