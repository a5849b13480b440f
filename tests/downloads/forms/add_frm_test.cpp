/*
 * Checks the Add dialog by itself, through typed keys, button clicks and direct calls to its
 * handlers. The fixture owns the settings, one dialog built over them, and fakes that record
 * messages and supply clipboard text. A test picks settings or a mode, shows the dialog, fills it,
 * then reads the outcome from Accepted, visibility and the recorded messages. Several tests show
 * the same dialog again, so they also cover what must not carry over from one showing to the next.
 */
#include "downloads/forms/add_frm.h"
#include "settings/settings.h"

#include "support/fake_message_box.h"
#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace kavio {
namespace {

class AddFrmTest : public testing::Test {
protected:
    void SetClipboardChoice(bool on)
    {
        SettingValues values;
        values.UrlInClipboard = on;
        settings.Apply(values, Settings::UrlInClipboard);
    }

    // Shows the dialog as the main window does, without its modal loop.
    void Show()
    {
        frm.show();
        QApplication::setActiveWindow(&frm);
        // Focus checks and typed keys need the active window. A failed ASSERT leaves only Show,
        // and the calling test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frm));
    }

    // Call this after Show: in Add mode, showing can replace the address with the clipboard's
    // text.
    void Fill(const QString &name, const QString &url)
    {
        frm.edtVideoName->setText(name);
        frm.edtVideoURL->setText(url);
    }

    // Members are built in declaration order, so settings must stay above frm, whose constructor
    // takes it.
    Settings settings;
    TAddFrm frm{settings};
    FakeMessageBox messages;
    test::FakeClipboard clipboard;
};

TEST_F(AddFrmTest, ShowsTheSiteOfTheAddressAsItIsTyped)
{
    Show();
    EXPECT_EQ(frm.windowTitle(), QStringLiteral("Kavio - Add"));
    EXPECT_EQ(frm.btnAdd->text(), QStringLiteral("Add"));
    EXPECT_EQ(frm.lblSiteDetected->text(), QStringLiteral("Kavio detected next site:  "));
    QTest::keyClicks(frm.edtVideoURL, QStringLiteral("http://www.dailymotion.com/video/x1"));
    EXPECT_EQ(frm.lblSite->text(), QStringLiteral("DailyMotion"));
    EXPECT_EQ(frm.DetectedSite, QStringLiteral("DailyMotion"));
    // Set without key events, so detection has to follow the text itself and not the typing.
    frm.edtVideoURL->setText(QStringLiteral("not an address"));
    EXPECT_EQ(frm.lblSite->text(), QStringLiteral("None"));
}

struct CheckCase {
    const char *name;
    QString videoName, url;
    const char *message;  // nullptr: accepted
    // Adding, an empty name waits for the video's title: taken unless the
    // address is missing too.
    bool blankNameAdds = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in CheckCase's namespace.
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class AddCheckTest : public AddFrmTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(AddCheckTest, RefusesWithTheFirstFailingCheckInEitherMode)
{
    const CheckCase &c = GetParam();
    for (bool properties : {false, true}) {
        SCOPED_TRACE(properties ? "Item Properties" : "Add");
        // Both passes share one recorder; without this, a refusal in Add mode would be counted
        // again in the second pass.
        messages.shown.clear();
        properties ? frm.SetPropertiesMode() : frm.SetAddMode();
        Show();
        Fill(c.videoName, c.url);
        frm.btnAddClick();
        // NoName has a message and blankNameAdds: the Add pass expects acceptance, the properties
        // pass a refusal. Accepted must therefore drop from true back to false between the two.
        if (c.message && !(c.blankNameAdds && !properties)) {
            ASSERT_EQ(messages.shown.size(), 1);
            EXPECT_EQ(messages.shown[0].text, QString::fromLatin1(c.message));
            EXPECT_EQ(messages.shown[0].kind, MessageBox::Information);
            EXPECT_EQ(messages.shown[0].buttons, MessageBox::Ok);
            EXPECT_FALSE(frm.Accepted);
            EXPECT_TRUE(frm.isVisible());
            EXPECT_EQ(frm.edtVideoName->text(), c.videoName);  // fields stay as they were
        } else {
            EXPECT_TRUE(messages.shown.isEmpty());
            EXPECT_TRUE(frm.Accepted);
            EXPECT_FALSE(frm.isVisible());
        }
    }
}

const QString kUrl = QStringLiteral("http://www.youtube.com/watch?v=abc");
const char *kFill = "Please fill all the fields!";
const char *kBadName = "The video name will be your video filename - so try to avoid incorrect symbols for files!";

// Spaces count as blank. NoNameNorAddress leaves blankNameAdds false, so it is refused in both
// modes, while a tab in the name or an unknown site is no obstacle. The names become part of the
// test names, so keep them unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Checks, AddCheckTest, testing::Values(
    CheckCase{"NoName", "", kUrl, kFill, true},
    CheckCase{"SpacesName", "   ", kUrl, kFill, true},
    CheckCase{"NoAddress", "clip", "", kFill},
    CheckCase{"SpacesAddress", "clip", "  ", kFill},
    CheckCase{"BlankBeforeBadName", "", "http://x", kFill, true},
    CheckCase{"NoNameNorAddress", "", "  ", kFill},
    CheckCase{"Colon", "a:b", kUrl, kBadName},
    CheckCase{"Question", "what?", kUrl, kBadName},
    CheckCase{"TabInName", "tab\there", kUrl, nullptr},
    CheckCase{"NoSupportedSite", "clip", "http://www.example.com/film", nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AddFrmTest, ClipboardFillsTheAddressOnlyInAddModeWithTheOptionOn)
{
    clipboard.text = QStringLiteral("http://www.break.com/index/clip.html");
    frm.edtVideoURL->setText(QStringLiteral("earlier"));

    SetClipboardChoice(false);
    Show();
    EXPECT_EQ(frm.edtVideoURL->text(), QStringLiteral("earlier"));
    // Calling show() on a visible window does nothing, so each step hides the dialog before the
    // next showing.
    frm.hide();

    SetClipboardChoice(true);
    Show();
    EXPECT_EQ(frm.edtVideoURL->text(), clipboard.text);
    EXPECT_EQ(frm.lblSite->text(), QStringLiteral("Break"));
    EXPECT_TRUE(frm.edtVideoName->hasFocus());
    frm.hide();

    frm.SetPropertiesMode();
    frm.edtVideoURL->setText(QStringLiteral("the item's address"));
    frm.edtVideoURL->setReadOnly(true);
    Show();
    EXPECT_EQ(frm.edtVideoURL->text(), QStringLiteral("the item's address"));
    EXPECT_TRUE(frm.edtVideoURL->isReadOnly());
    frm.hide();

    // A clipboard without text leaves the field empty, and Add refuses.
    frm.SetAddMode();
    // The field still holds the item's address here, so an empty result proves that the old text
    // was replaced.
    clipboard.text.clear();
    Show();
    EXPECT_FALSE(frm.edtVideoURL->isReadOnly());
    EXPECT_TRUE(frm.edtVideoURL->text().isEmpty());
    // With a valid name, only the missing address can cause the refusal.
    frm.edtVideoName->setText(QStringLiteral("clip"));
    frm.btnAddClick();
    ASSERT_EQ(messages.shown.size(), 1);
    EXPECT_EQ(messages.shown[0].text, QString::fromLatin1(kFill));
}

TEST_F(AddFrmTest, KeysMoveOnAddAndClose)
{
    Show();
    frm.edtVideoName->setFocus();
    QTest::keyClicks(frm.edtVideoName, QStringLiteral("clip"));
    QTest::keyClick(frm.edtVideoName, Qt::Key_Return);
    EXPECT_TRUE(frm.edtVideoURL->hasFocus());
    EXPECT_TRUE(frm.isVisible());
    QTest::keyClicks(frm.edtVideoURL, kUrl);
    QTest::keyClick(frm.edtVideoURL, Qt::Key_Return);
    EXPECT_TRUE(frm.Accepted);
    EXPECT_FALSE(frm.isVisible());

    // Accepted is still true from the Return above, so the first round also proves that it is
    // reset. The casts give the list one element type.
    for (QWidget *w : {static_cast<QWidget *>(frm.edtVideoName), static_cast<QWidget *>(frm.edtVideoURL),
                       static_cast<QWidget *>(frm.btnAdd), static_cast<QWidget *>(frm.btnCancel),
                       static_cast<QWidget *>(&frm)}) {
        Show();
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Escape);
        EXPECT_FALSE(frm.isVisible()) << w->metaObject()->className();
        EXPECT_FALSE(frm.Accepted);
    }
}

TEST_F(AddFrmTest, CancelAndHelp)
{
    test::FakeShell shell;
    Show();
    // Both fields would pass the checks, so Accepted stays false because of Cancel and not a
    // refusal.
    Fill(QStringLiteral("clip"), kUrl);
    frm.btnHelp->click();
    EXPECT_EQ(shell.opened, QStringList{HelpFilePath(QCoreApplication::applicationDirPath())});
    frm.btnCancel->click();
    EXPECT_FALSE(frm.Accepted);
    EXPECT_FALSE(frm.isVisible());
}

}  // namespace
}  // namespace kavio
