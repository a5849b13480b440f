// The Options dialog's Remote page: off and on the loopback by default, a
// plain warning for any other address, and a password that reaches the
// settings file only as its hash.
#include "remote/remote_password.h"
#include "settings/forms/options_frm.h"
#include "settings/forms/remote_page.h"
#include "settings/settings.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace kavio {
namespace {

QByteArray SettingsFile()
{
    QFile file(QSettings(QSettings::NativeFormat, QSettings::UserScope, "Quillmere", "Kavio").fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(OptionsRemote, APasswordIsStoredOnlyAsItsHashAndAnyOtherAddressIsWarnedOf)
{
    Settings settings;
    TOptionsFrm options(settings, {QStringLiteral("Light Windows")});
    options.show();
    TRemotePage &page = *options.RemotePage;
    options.PageControl->setCurrentWidget(&page);
    EXPECT_FALSE(page.cbRemoteEnabled->isChecked());
    EXPECT_EQ(page.edtRemoteAddress->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(page.sbRemotePort->value(), DefaultRemotePort);
    EXPECT_FALSE(page.lblRemoteWarning->isVisible());
    EXPECT_EQ(page.lblRemoteWhere->text(), QStringLiteral("The page: http://127.0.0.1:8431/"));

    for (const char *address : {"0.0.0.0", "192.168.1.20", "::"}) {
        page.edtRemoteAddress->setText(QString::fromLatin1(address));
        EXPECT_TRUE(page.lblRemoteWarning->isVisible()) << address;
    }
    page.edtRemoteAddress->setText(QStringLiteral("::1"));
    EXPECT_FALSE(page.lblRemoteWarning->isVisible());
    page.edtRemoteAddress->setText(QStringLiteral("127.0.0.1"));

    page.cbRemoteEnabled->setChecked(true);
    page.edtRemotePassword->setText(QStringLiteral("pass phrase 7"));
    options.btnOk->click();
    const SettingValues &stored = settings.Values();
    EXPECT_TRUE(stored.RemoteEnabled);
    EXPECT_TRUE(PasswordMatches(QStringLiteral("pass phrase 7"), stored.RemotePasswordHash));
    const QByteArray file = SettingsFile();
    EXPECT_TRUE(file.contains("RemotePasswordHash=\"pbkdf2-sha256$60000$")) << file.toStdString();
    EXPECT_FALSE(file.contains("pass phrase 7"));
    EXPECT_FALSE(file.contains("pass%20phrase"));

    // Shown again, the field is empty and says a password is set; OK with
    // it empty keeps that password.
    options.show();
    EXPECT_TRUE(page.edtRemotePassword->text().isEmpty());
    EXPECT_TRUE(page.edtRemotePassword->placeholderText().startsWith(QStringLiteral("set")));
    const QString hash = stored.RemotePasswordHash;
    page.sbRemotePort->setValue(9000);
    options.btnOk->click();
    EXPECT_EQ(settings.Values().RemotePasswordHash, hash);
    EXPECT_EQ(settings.Values().RemotePort, 9000);
}

}  // namespace
}  // namespace kavio
