// The remote's password: only a salted slow hash is kept, and a password
// file others could read is refused.
#include "core/kavio_error.h"
#include "remote/remote_password.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace kavio {
namespace {

// Exercises the password functions from outside, by hashing and then asking what matches. The
// first test makes one hash and tries wrong passwords and altered stored texts against it; the
// second writes real files with chosen permission bits and expects either a usable hash or a
// KavioError that tells why.
TEST(RemotePassword, AHashHoldsNeitherThePasswordNorTheSameSaltTwice)
{
    const QString hash = HashPassword("hunter2");
    EXPECT_FALSE(hash.contains("hunter2"));
    EXPECT_NE(hash, HashPassword("hunter2"));
    EXPECT_TRUE(IsPasswordHash(hash));
    EXPECT_TRUE(PasswordMatches("hunter2", hash));
    for (const char *wrong : {"hunter3", "Hunter2", "", "hunter2 "})
        EXPECT_FALSE(PasswordMatches(QString::fromUtf8(wrong), hash)) << wrong;
    // A stored text that is no hash matches nothing, the password itself
    // (a settings file edited by hand) least of all.
    const QString salt = hash.section('$', 2, 2), digest = hash.section('$', 3, 3);
    // The real salt and digest, fields 2 and 3 counted from zero between the '$' signs, are reused
    // so that the refusal must come from the fields before them. The last text is the good hash
    // cut four characters short.
    for (const QString &stored : {QStringLiteral("hunter2"), QString(), QStringLiteral("pbkdf2-sha256$0$%1$%2").arg(salt, digest),
                                  QStringLiteral("pbkdf2-sha256$99999999$%1$%2").arg(salt, digest),
                                  QStringLiteral("md5$1$%1$%2").arg(salt, digest), hash.chopped(4)}) {
        EXPECT_FALSE(PasswordMatches("hunter2", stored)) << stored.toStdString();
        EXPECT_FALSE(IsPasswordHash(stored)) << stored.toStdString();
    }
}

TEST(RemotePassword, APasswordFileMustBeTheUsersAlone)
{
    QTemporaryDir dir;
    // The mode is set by chmod after the file is made, since the process's umask would otherwise
    // take bits away and 0620 might never reach the disk.
    const auto write = [&](const QString &name, const QByteArray &bytes, int mode) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    };
    // The password is the first line alone, so what follows it must not change the match.
    const QString good = write("good", "s3cret\nsecond line\n", 0600);
    EXPECT_TRUE(PasswordMatches("s3cret", HashOfPasswordFile(good)));
    EXPECT_TRUE(PasswordMatches("crlf", HashOfPasswordFile(write("crlf", "crlf\r\n", 0400))));
    // The link leads to a file that was just accepted, so it can only be refused for being a link.
    QFile::link(good, dir.filePath("link"));
    struct Case {
        QString path;
        const char *why;
    };
    const Case refused[] = {
        {write("group", "s3cret\n", 0640), "others"},
        {write("world", "s3cret\n", 0604), "others"},
        {write("writable", "s3cret\n", 0620), "others"},
        {dir.filePath("link"), "plain file"},
        {dir.path(), "plain file"},
        {write("empty", "\n", 0600), "no password"},
        {dir.filePath("missing"), "cannot be read"},
    };
    for (const Case &c : refused) {
        try {
            HashOfPasswordFile(c.path);
            ADD_FAILURE() << c.path.toStdString() << " taken";
        } catch (const KavioError &error) {
            EXPECT_NE(std::string(error.what()).find(c.why), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace kavio
