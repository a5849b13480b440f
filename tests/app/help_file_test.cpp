/*
 * Checks where Kavio looks for its help page, that the build delivers the page, and that its text
 * keeps up with the program. The lookup is tried on small folder trees made for each case, then on
 * the real build folder, whose copy must match the source byte for byte. The other tests read the
 * source page as raw HTML and search it for texts taken from the site table and the download
 * results, and for fixed phrases. A new site or result code therefore fails here until the page
 * names it.
 */
#include "core/download_result.h"
#include "platform/shell.h"
#include "sites/site_table.h"

#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace kavio {
namespace {

// Makes the missing folders too: the cases create only "bin", so "share/kavio" comes into being
// here. mkpath() also succeeds when the folder already exists.
void Touch(const QString &path)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<html></html>");
}

TEST(HelpFile, IsFoundBesideTheProgramElseInTheInstalledDataFolder)
{
    // A program folder "bin" and its installed data folder "share/kavio".
    const struct {
        const char *name;
        bool beside;
        bool installed;
        // Relative to the case's temporary root, as the root's own path differs from case to case.
        const char *expected;
    } cases[] = {
        {"build tree", true, false, "bin/KavioHelp.html"},
        {"installed", false, true, "share/kavio/KavioHelp.html"},
        {"both: the program's own first", true, true, "bin/KavioHelp.html"},
        {"neither: where the program's own would be", false, false, "bin/KavioHelp.html"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new root, removed at the end of its turn, so a file of one case is
        // never found by the next.
        QTemporaryDir root;
        const QString bin = root.filePath(QStringLiteral("bin"));
        ASSERT_TRUE(QDir().mkpath(bin));
        if (c.beside)
            Touch(root.filePath(QStringLiteral("bin/KavioHelp.html")));
        if (c.installed)
            Touch(root.filePath(QStringLiteral("share/kavio/KavioHelp.html")));
        // Paths are compared as text, so the answer must hold no ".." or doubled separator. In the
        // "installed" case the lookup starts at root/bin, finds nothing there, and must answer
        // root/share/kavio/KavioHelp.html, a folder beside "bin".
        EXPECT_EQ(HelpFilePath(bin), root.filePath(QString::fromLatin1(c.expected)));
        // A program folder given with a trailing separator or a detour finds the same.
        EXPECT_EQ(HelpFilePath(bin + QStringLiteral("/../bin/")), root.filePath(QString::fromLatin1(c.expected)));
    }
}

TEST(HelpFile, TheBuildPutsItBesideTheProgramAndItOpensInTheBrowser)
{
    const QString program = QStringLiteral(KAVIO_BINARY_DIR);
    const QString help = HelpFilePath(program);
    EXPECT_EQ(help, program + QStringLiteral("/KavioHelp.html"));
    QFile copy(help), source(QStringLiteral(KAVIO_HELP_SOURCE));
    // Both files must open: an unopened one reads as empty, and two empty results would compare
    // equal.
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), source.readAll());

    // Has to exist before OpenHelpFile() is called, as it records what is opened. The list
    // compared below has one entry, so the page must open exactly once.
    test::FakeShell shell;
    OpenHelpFile();
    // The test program has no help file beside it nor in a data folder above
    // it, so the place of its own is what opens.
    EXPECT_EQ(shell.opened, QStringList{QCoreApplication::applicationDirPath() + QStringLiteral("/KavioHelp.html")});
}

TEST(HelpFile, NamesEverySiteAndEveryDownloadFailure)
{
    QFile file(QStringLiteral(KAVIO_HELP_SOURCE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString help = QString::fromUtf8(file.readAll());
    for (const SiteRow &row : SiteTable()) {
        EXPECT_TRUE(help.contains(QString::fromLatin1(row.siteName))) << row.siteName;
        // The pattern must fill the code element exactly as the table spells it; a space or an
        // HTML entity inside would not match.
        EXPECT_TRUE(help.contains(QStringLiteral("<code>%1</code>").arg(QString::fromLatin1(row.pattern))))
            << row.pattern;
    }
    // Each number in the range is cast to a result, so the codes must stay consecutive, with
    // drLastResult the highest.
    for (int number = drCannotExtract; number <= drLastResult; ++number) {
        const auto code = static_cast<DownloadResult>(number);
        EXPECT_TRUE(help.contains(ResultMessage(code))) << ResultMessage(code).toStdString();
        // A cell text that includes the number passed in must appear on the page with 404 as its
        // example.
        EXPECT_TRUE(help.contains(ResultCellText(code, 404))) << ResultCellText(code, 404).toStdString();
    }
}

// The page tells of Kavio as it is: none of what it no longer is, and the
// commands, kinds and keys it has now.
TEST(HelpFile, TellsOfKavioAsItIsToday)
{
    QFile file(QStringLiteral(KAVIO_HELP_SOURCE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString help = QString::fromUtf8(file.readAll());
    for (const char *gone : {"takes no command-line arguments", "plays FLV video inside", "seven kinds",
                             "it always ends in .flv", "Other kinds of video are played by your usual"})
        EXPECT_FALSE(help.contains(QLatin1String(gone))) << gone;
    // Each phrase must stand unbroken in the page's source, in this case of letters: a line break
    // or a tag in the middle of it would fail the search.
    for (const char *told : {"yt-dlp", "kavio --install-browser-host", "--hidden", "kavio-get --version",
                             "--convert KIND", "MKV copy", "M4A sound", "WEBM", "Open Folder",
                             "Start hidden in the tray", "Desktop", "<kbd>Tab</kbd>", "volume up and down"})
        EXPECT_TRUE(help.contains(QLatin1String(told))) << told;
}

}  // namespace
}  // namespace kavio
