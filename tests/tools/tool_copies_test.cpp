// What Kavio knows of the programs it runs beside itself, without fetching
// anything: yt-dlp's refusals in plain words (its real messages), the age a
// version tells, a release's list of digests, a program out of a zip
// archive, the JavaScript runtime found on a path, and which yt-dlp runs.
#include "support/converter_media.h"
#include "support/test_files.h"
#include "tools/js_runtime.h"
#include "tools/release_sums.h"
#include "tools/tool_versions.h"
#include "tools/ytdlp_causes.h"
#include "tools/ytdlp_copies.h"
#include "tools/zip_member.h"
#include "resolve/ytdlp.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace kavio {
namespace {

// The day from which ages are counted, fixed so that the results do not change with the calendar.
// Seen from it, 2026.12.20 is 14 days back, 2026.10.20 is 75, and 2023.03.04 is more than three
// years but less than four.
const QDate kToday(2027, 1, 3);
const char *const kSignIn =
    "the site asks you to sign in: choose your browser under Options > Downloader > Cookies from browser";
const char *const kRuntime = "yt-dlp needs a JavaScript runtime for this site: install Deno under Options > "
                             "Downloader, or put Deno or Node 20 or later on PATH";

// A program of its own under dir: a shell script with this body.
QString Script(const QString &dir, const QString &name, const QByteArray &body)
{
    const QString path = QDir(dir).filePath(name);
    test::Write(path, "#!/bin/sh\n" + body + "\n");
    // The file must be made executable by its owner after it is written, or the code under test
    // could not start it as a program.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// yt-dlp's own lines for the failures users meet, as the row says them:
// what it means and what to do, with yt-dlp's words after it.
TEST(YtdlpCauses, EachRefusalSaysWhatToDoAndKeepsYtdlpsWords)
{
    struct Case {
        const char *topic;
        // The warnings stand beside the errors because the cause may be told by a warning alone,
        // as with the missing JavaScript runtime.
        QList<QByteArray> messages;
        const char *plain;  // nullptr: yt-dlp's word as it stands
    };
    // Several messages fit more than one explanation, so these cases also fix which one wins. The
    // private video's message says "Sign in" too, yet must be called private. A missing runtime
    // comes before the format that is not available, and a failed challenge before the HTTP 403
    // that follows it. Whoever reorders the table of causes must keep these results.
    const Case cases[] = {
        {"bot check",
         {"ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm you’re not a bot. Use --cookies-from-browser or --cookies "
          "for the authentication. See  https://github.com/yt-dlp/yt-dlp/wiki/FAQ#how-do-i-pass-cookies-to-yt-dlp  for "
          "how to manually pass cookies. Also see  https://github.com/yt-dlp/yt-dlp/wiki/Extractors#exporting-youtube-"
          "cookies  for tips on effectively exporting YouTube cookies"},
         kSignIn},
        {"age", {"ERROR: [youtube] abc: Sign in to confirm your age. This video may be inappropriate for some users."},
         kSignIn},
        {"registered users", {"ERROR: [vimeo] 123: This video is only available for registered users"}, kSignIn},
        {"members", {"ERROR: [youtube] abc: Join this channel to get access to members-only content like this video, "
                     "and other exclusive perks."},
         kSignIn},
        {"private",
         {"ERROR: [youtube] abc: Private video. Sign in if you've been granted access to this video. Use "
          "--cookies-from-browser or --cookies for the authentication."},
         "the video is private: only those its owner shares it with can watch it"},
        {"removed", {"ERROR: [youtube] abc: Video unavailable. This video has been removed by the uploader"},
         "the video was removed or is not there any more"},
        {"terminated",
         {"ERROR: [youtube] abc: Video unavailable. This video is no longer available because the YouTube account "
          "associated with this video has been terminated."},
         "the video was removed or is not there any more"},
        {"gone page", {"ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by "
                       "<HTTPError 404: Not Found>)"},
         "the video was removed or is not there any more"},
        {"region", {"ERROR: [youtube] abc: The uploader has not made this video available in your country"},
         "the video is not offered in your country"},
        {"geo", {"ERROR: [dailymotion] x8: This video is not available from your location due to geo restriction"},
         "the video is not offered in your country"},
        {"no runtime, then no format",
         {"WARNING: [youtube] No supported JavaScript runtime could be found. Only deno is enabled by default; to use "
          "another runtime add  --js-runtimes RUNTIME[:PATH]  to your command/config. YouTube extraction without a JS "
          "runtime has been deprecated, and some formats may be missing. See  https://github.com/yt-dlp/yt-dlp/wiki/EJS"
          "  for details on installing one",
          "ERROR: [youtube] abc: Requested format is not available. Use --list-formats for a list of available formats"},
         kRuntime},
        {"challenge",
         {"WARNING: [youtube] abc: n challenge solving failed: Some formats may be missing. Ensure you have a supported "
          "JavaScript runtime and challenge solver script distribution installed.",
          "ERROR: unable to download video data: HTTP Error 403: Forbidden"},
         kRuntime},
        {"format", {"ERROR: [youtube] abc: Requested format is not available. Use --list-formats for a list of "
                    "available formats"},
         "the video has no format the chosen quality takes: choose another under Options > Downloader > Video quality"},
        {"too many requests", {"ERROR: [youtube] abc: Unable to download API page: HTTP Error 429: Too Many Requests "
                               "(caused by <HTTPError 429: Too Many Requests>)"},
         "the site says too many requests (HTTP 429): wait a while, update yt-dlp in Options, or choose your browser "
         "under Options > Downloader > Cookies from browser"},
        {"refused", {"ERROR: unable to download video data: HTTP Error 403: Forbidden"},
         "the site refused (HTTP 403): update yt-dlp in Options, choose your browser under Options > Downloader > "
         "Cookies from browser, or try again later"},
        {"unsupported", {"WARNING: [generic] Falling back on generic information extractor",
                         "ERROR: Unsupported URL: http://127.0.0.1:8080/page.html"},
         "neither Kavio's rules nor yt-dlp can read this page: check the address, or update yt-dlp in Options"},
        {"anything else", {"ERROR: [generic] Unable to extract player config"}, nullptr},
    };
    // The same address stands in the "unsupported" message.
    const QString url = QStringLiteral("http://127.0.0.1:8080/page.html");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.topic);
        // The expected text is built from what YtdlpCause returns, so this loop checks the
        // explanation put around yt-dlp's words; the wording of the cause itself is spelled out in
        // the next test.
        const QString said = YtdlpCause(c.messages, url, std::nullopt);
        const QString plain = c.plain ? QString::fromUtf8(c.plain) + QStringLiteral(" (") + said + QLatin1Char(')')
                                      : said;
        // The version is 14 days old on kToday, which keeps the age out of the text compared here.
        EXPECT_EQ(ExplainYtdlpFailure(said, c.messages, QStringLiteral("2026.12.20"), kToday), plain);
    }
    // Every row of the table is met by a case.
    for (const YtdlpCauseRow &row : YtdlpCauseTable()) {
        // Rows are matched by their plain text, so one case is enough for a row and several cases
        // may share it. A case without plain text stands for no row and is passed over. A row
        // added to the table without a case here fails the test.
        const bool met = std::any_of(std::begin(cases), std::end(cases), [&](const Case &c) {
            return c.plain && QString::fromUtf8(c.plain) == QString::fromUtf8(row.Plain);
        });
        EXPECT_TRUE(met) << row.Topic;
    }
}

// A copy more than 60 days old leads every failure with its age; a younger
// one, or one of unknown version, does not.
TEST(YtdlpCauses, AnOldCopyLeadsWithItsAge)
{
    const QList<QByteArray> unsupported{"ERROR: Unsupported URL: http://x.test/a"};
    // The address passed in is the one in the message, and the expected words end at "Unsupported
    // URL": the address is not said again.
    const QString said = YtdlpCause(unsupported, QStringLiteral("http://x.test/a"), std::nullopt);
    // From 4 March 2023 to 3 January 2027 is three years and ten months, told as 3 years since
    // only whole years count. The age comes first, then the explanation after a semicolon, then
    // yt-dlp's words in brackets.
    EXPECT_EQ(ExplainYtdlpFailure(said, unsupported, QStringLiteral("2023.03.04"), kToday),
              QStringLiteral("yt-dlp 2023.03.04 is 3 years old: update it in Options; neither Kavio's rules nor yt-dlp "
                             "can read this page: check the address, or update yt-dlp in Options (yt-dlp: Unsupported "
                             "URL)"));
    const QList<QByteArray> other{"ERROR: [generic] Unable to extract player config"};
    const QString otherSaid = YtdlpCause(other, {}, std::nullopt);
    // No row explains this message, so yt-dlp's words follow the age directly. The copy is 75 days
    // old: 11 days left in October, 30 in November, 31 in December and 3 in January, told as 2
    // months.
    EXPECT_EQ(ExplainYtdlpFailure(otherSaid, other, QStringLiteral("2026.10.20"), kToday),
              QStringLiteral("yt-dlp 2026.10.20 is 2 months old: update it in Options (yt-dlp: Unable to extract player "
                             "config)"));
    // 2026.11.04 is exactly 60 days before kToday, the last age that gets no warning. The number
    // after a further dot does not change the date, and the last two texts give no date to count
    // from.
    for (const char *young : {"2026.11.04", "2026.11.04.123456", "", "not a version"})
        EXPECT_EQ(ExplainYtdlpFailure(otherSaid, other, QLatin1StringView(young), kToday), otherSaid) << young;
}

TEST(ToolVersions, DatesAgesAndOrder)
{
    // A fourth part after the date is allowed and leaves the date as it is.
    EXPECT_EQ(YtdlpReleaseDate(u"2025.11.12.232934"), QDate(2025, 11, 12));
    // In turn: a month that does not exist, a letter in front, a missing day, words after the
    // date, and nothing at all.
    for (const char16_t *wrong : {u"2025.13.01", u"v2025.11.12", u"2025.11", u"2025.11.12 extra", u""})
        EXPECT_FALSE(IsYtdlpVersion(wrong));
    EXPECT_FALSE(TakesJsRuntimes(u"2023.03.04"));
    // This release and the next one checked fix the border: 2025.10.22 does not take the option,
    // 2025.11.12 does.
    EXPECT_FALSE(TakesJsRuntimes(u"2025.10.22"));
    EXPECT_TRUE(TakesJsRuntimes(u"2025.11.12"));
    EXPECT_TRUE(TakesJsRuntimes(u"2026.08.19"));
    // The words change from days to months between 59 and 61 days, and 400 days are told as a
    // single year. A release dated after today gives an empty text, not a negative age.
    const struct {
        QDate released;
        const char *words;
    } ages[] = {{kToday, "released today"},          {kToday.addDays(-1), "1 day old"},
                {kToday.addDays(-59), "59 days old"}, {kToday.addDays(-61), "2 months old"},
                {kToday.addDays(-400), "1 year old"}, {QDate(2023, 3, 4), "3 years old"},
                {kToday.addDays(1), ""}};
    for (const auto &age : ages)
        EXPECT_EQ(AgeWords(age.released, kToday), QLatin1StringView(age.words));
    // Parts are compared as numbers: 20 is more than 9, although as text "20" would sort before
    // "9".
    EXPECT_GT(CompareVersions(u"20.20.2", u"20.9"), 0);
    // Versions that are dates with hyphens, as QuickJS has, are ordered by their parts too.
    EXPECT_LT(CompareVersions(u"2023-12-08", u"2023-12-09"), 0);
    // Parts that are missing count as zero, so a shorter version can equal a longer one.
    EXPECT_EQ(CompareVersions(u"2.0", u"2.0.0"), 0);
}

TEST(ReleaseSums, TheAssetsLineAndNothingElse)
{
    // A SHA-256 digest is 64 hexadecimal digits; a, b and c are such digits, so each made line is
    // well formed and the result tells which line was taken.
    const QByteArray digest(64, 'a');
    // yt-dlp.exe comes first on purpose for the lookup of yt-dlp: a match on the beginning of a
    // name would return the digest of b's. The star before the last name is the mark sha256sum
    // puts on files read as binary, and is not part of the name.
    const QByteArray sums = QByteArray(64, 'b') + "  yt-dlp.exe\n" + digest + "  yt-dlp\n" + QByteArray(64, 'c') +
                            " *yt-dlp_linux\n";
    EXPECT_EQ(DigestNamedIn(sums, QStringLiteral("yt-dlp")), digest);
    EXPECT_EQ(DigestNamedIn(sums, QStringLiteral("yt-dlp_linux")), QByteArray(64, 'c'));
    EXPECT_EQ(DigestNamedIn(sums, QStringLiteral("yt-dlp_macos")), QByteArray());
    // Deno's list for one archive may hold its digest alone.
    EXPECT_EQ(DigestNamedIn(digest.toUpper() + "\n", QStringLiteral("deno.zip")), digest);
    // The name matches, but what stands before it is no digest, so the line gives nothing.
    EXPECT_EQ(DigestNamedIn("nothex  yt-dlp\n", QStringLiteral("yt-dlp")), QByteArray());
    // A page served in place of the list must not be read as one, not even as a digest standing
    // alone.
    EXPECT_EQ(DigestNamedIn("<html>Not Found</html>", QStringLiteral("yt-dlp")), QByteArray());
}

// A member comes out of a zip archive whole and checked, also behind a zip
// application's first line; anything else is refused with its cause.
TEST(ZipMember, OneMemberWholeOrACause)
{
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QDir().mkpath(tree + QStringLiteral("/pkg"));
    // The line is 27 bytes long, so the member holds 13,500 bytes: far below the limit of 1 << 20
    // used for the good reads and far above the 100 used for the refusal.
    const QByteArray text = QByteArray("__version__ = '2099.01.02'\n").repeated(500);
    test::Write(tree + QStringLiteral("/pkg/version.py"), text);
    // zipapp refuses to make an archive from a folder without a __main__.py unless it is told a
    // main function.
    test::Write(tree + QStringLiteral("/__main__.py"), "print('hi')\n");
    const QString app = dir.filePath(QStringLiteral("app"));
    const QString stored = dir.filePath(QStringLiteral("stored.zip"));
    // Makes two archives that differ in both respects: app has an interpreter line in front and
    // compressed members, stored has nothing in front and its member uncompressed, which is what
    // ZipFile does by default.
    test::RunTool(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-c"),
                   QStringLiteral("import sys, zipapp, zipfile\n"
                                  "zipapp.create_archive(sys.argv[1], sys.argv[2], interpreter='/usr/bin/python3', "
                                  "compressed=True)\n"
                                  "with zipfile.ZipFile(sys.argv[3], 'w') as z: z.write(sys.argv[1] + "
                                  "'/pkg/version.py', 'pkg/version.py')\n"),
                   tree, app, stored});
    for (const QString &archive : {app, stored}) {
        QString problem;
        const std::optional<QByteArray> member = ReadZipMember(archive, QStringLiteral("pkg/version.py"), 1 << 20, &problem);
        ASSERT_TRUE(member) << problem.toStdString();
        EXPECT_EQ(*member, text);
    }
    QString problem;
    // The same problem variable serves the refusals below, so each comparison also shows that the
    // failed call has replaced the text left by the one before.
    EXPECT_FALSE(ReadZipMember(app, QStringLiteral("pkg/other.py"), 1 << 20, &problem));
    EXPECT_EQ(problem, QStringLiteral("the archive holds no pkg/other.py"));
    EXPECT_FALSE(ReadZipMember(app, QStringLiteral("pkg/version.py"), 100, &problem));
    EXPECT_EQ(problem, QStringLiteral("pkg/version.py is larger than 100 bytes"));
    // A damaged archive: a byte of the packed member changed.
    QByteArray bytes = test::ReadAll(app);
    // The first place the name occurs is the header in front of the member's data; the list at the
    // archive's end names it again later. Skipping the name's 14 bytes and 20 more lands inside
    // the packed data, so the headers stay whole and the damage has to be found in the member
    // itself.
    const qsizetype at = bytes.indexOf("pkg/version.py") + 14 + 20;
    // An exclusive or with a value that is not zero changes the byte whatever it was, so the
    // damage cannot be missing by chance.
    bytes[at] = char(bytes[at] ^ 0x55);
    const QString damaged = dir.filePath(QStringLiteral("damaged"));
    test::Write(damaged, bytes);
    EXPECT_FALSE(ReadZipMember(damaged, QStringLiteral("pkg/version.py"), 1 << 20, &problem));
    EXPECT_EQ(problem, QStringLiteral("pkg/version.py in the archive is damaged"));
    // The file begins like a zip application, with an interpreter line, but no archive follows.
    test::Write(damaged, "#!/bin/sh\necho not a zip\n");
    EXPECT_FALSE(ReadZipMember(damaged, QStringLiteral("pkg/version.py"), 1 << 20, &problem));
    EXPECT_EQ(problem, QStringLiteral("the file is no zip archive"));
    // To a file, as a program is unpacked.
    const QString out = dir.filePath(QStringLiteral("out"));
    // The caller opens the file and closes it; ExtractZipMember gets just the descriptor. O_EXCL
    // makes the open fail if the name is already there, so the bytes read back come from this
    // call.
    const int fd = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    // Here the returned text is the problem, and an empty one means success.
    EXPECT_EQ(ExtractZipMember(stored, QStringLiteral("pkg/version.py"), fd, 1 << 20), QString());
    ::close(fd);
    EXPECT_EQ(test::ReadAll(out), text);
}

// The first usable runtime in yt-dlp's order, by what each answers; too old
// ones are passed over; yt-dlp is told of it only from the release that
// takes --js-runtimes.
TEST(JsRuntimes, TheFirstUsableInYtdlpsOrderAndOnlyForAYtdlpThatTakesIt)
{
    struct Case {
        const char *name;
        // The file name to put in the folder, and the body of its shell script.
        QList<std::pair<const char *, QByteArray>> programs;
        const char *found;  // "name version"; "" for none
    };
    // The order in which a case lists its programs does not matter: Node is written first where
    // Deno is found. A nodejs program counts as node, and both kinds of qjs as quickjs. Status 1
    // is accepted from qjs, which still prints its version, whereas the Node that ends with status
    // 2 says nothing. Bun 1.0.30 in that last case is passed over too, while 1.1.38 is taken.
    const Case cases[] = {
        {"none", {}, ""},
        {"Debian 12's Node", {{"node", "echo v18.19.0"}}, ""},
        {"a newer Node", {{"node", "echo v20.20.2"}}, "node 20.20.2"},
        {"Deno before Node", {{"node", "echo v22.1.0"}, {"deno", "echo 'deno 2.5.6 (stable, release, x86_64)'"}},
         "deno 2.5.6"},
        {"an old Deno, then Node", {{"deno", "echo 'deno 1.46.3'"}, {"nodejs", "echo v21.0.0"}}, "node 21.0.0"},
        {"QuickJS, which answers its help with status 1",
         {{"qjs", "echo 'QuickJS version 2024-01-13'; echo 'usage: qjs [options] [file [args]]'; exit 1"}},
         "quickjs 2024-01-13"},
        {"an old QuickJS", {{"qjs", "echo 'QuickJS version 2021-03-27'; exit 1"}}, ""},
        {"QuickJS-ng", {{"qjs", "echo 'QuickJS-ng version 0.10.1'; exit 1"}}, "quickjs 0.10.1"},
        {"Bun", {{"bun", "echo 1.1.38"}}, "bun 1.1.38"},
        {"a Node that fails", {{"node", "exit 2"}, {"bun", "echo 1.0.30"}}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no program of an earlier case can be found.
        QTemporaryDir dir;
        for (const auto &[name, body] : c.programs)
            Script(dir.path(), QLatin1StringView(name), body);
        // The folder is the whole search path and no own copy is named, so runtimes installed on
        // the machine cannot change the result.
        const JsRuntime runtime = FindJsRuntime({dir.path()}, {});
        EXPECT_EQ(runtime.IsUsable() ? runtime.Name + QLatin1Char(' ') + runtime.Version : QString(),
                  QLatin1StringView(c.found));
    }
    QTemporaryDir dir;
    const QString deno = Script(dir.path(), QStringLiteral("deno"), "echo 'deno 2.5.6 (stable, release, x86_64)'");
    // The other way round: nothing to search, and the program given as Kavio's own copy.
    const JsRuntime own = FindJsRuntime({}, deno);
    EXPECT_TRUE(own.Own);
    EXPECT_EQ(own.Words(), QStringLiteral("Deno 2.5.6 (Kavio's own copy)"));
    // The argument carries the full path after the runtime's name, so yt-dlp does not have to find
    // the program on its PATH.
    EXPECT_EQ(JsRuntimeArguments(own, QStringLiteral("2025.11.12")),
              (QStringList{QStringLiteral("--js-runtimes"), QStringLiteral("deno:") + deno}));
    // No arguments come back for a yt-dlp that is too old, for one whose version is unknown, or
    // when there is no usable runtime; an option yt-dlp does not know would make it stop.
    EXPECT_EQ(JsRuntimeArguments(own, QStringLiteral("2023.03.04")), QStringList());
    EXPECT_EQ(JsRuntimeArguments(own, QString()), QStringList());
    EXPECT_EQ(JsRuntimeArguments(JsRuntime{}, QStringLiteral("2026.08.19")), QStringList());
}

// The program chosen in Options, else Kavio's own copy, else the first on
// PATH; a copy taken is counted until it is let go, and the first taken
// while none runs is the moment of the daily look.
TEST(YtdlpCopiesTest, ChosenThenOwnThenPathAndTheFirstTakenIsTheMomentToLook)
{
    QTemporaryDir path;
    const QString onPath = Script(path.path(), QStringLiteral("yt-dlp"), "echo 2023.03.04");
    const QByteArray oldPath = qgetenv("PATH");
    // PATH is replaced, not extended, so a yt-dlp installed on the machine cannot be found in
    // place of the script. The script still runs, since it names /bin/sh by its full path and echo
    // is built into the shell.
    qputenv("PATH", QFile::encodeName(path.path()));
    QTemporaryDir folder;
    // The folder is new and empty, so there is no own copy yet and the choice falls through to
    // PATH.
    YtdlpCopies copies(folder.path() + QLatin1Char('/'));
    int wanted = 0;
    copies.SetWantedListener([&wanted] { ++wanted; });

    // Choose tells which copy would run without counting it: this one is still held when Running
    // gives 2 for the two taken below, and again when it gives 0.
    YtdlpCopy copy = copies.Choose({});
    EXPECT_EQ(copy.Program, onPath);
    EXPECT_EQ(copy.Source, YtdlpSource::Path);
    {
        const YtdlpCopy first = copies.Take({});
        EXPECT_EQ(first.Version, QStringLiteral("2023.03.04"));
        // The version is older than the first that takes --js-runtimes, and the one folder on PATH
        // holds no runtime either.
        EXPECT_TRUE(first.Arguments.isEmpty());
        // Taken while first is still held, so the count rises to 2 but the listener is not called
        // a second time.
        const YtdlpCopy second = copies.Take({});
        EXPECT_EQ(copies.Running(), 2);
        EXPECT_EQ(wanted, 1);
        EXPECT_EQ(DescribeYtdlp(first, kToday),
                  QStringLiteral("yt-dlp 2023.03.04: the one on PATH (%1), 3 years old").arg(onPath));
    }
    // Both copies went out of scope with the block above, which is what lets them go.
    EXPECT_EQ(copies.Running(), 0);
    // The test never creates this program: being named is enough for the source to be Chosen, with
    // the spaces around the path doing no harm. It is taken while none runs, which for another
    // source would be the moment to look.
    EXPECT_EQ(copies.Take(QStringLiteral(" /opt/chosen/yt-dlp ")).Source, YtdlpSource::Chosen);
    EXPECT_EQ(wanted, 1) << "a chosen program is the user's to keep";

    // Kavio's own copy, once there, comes before PATH's.
    OwnCopies &own = copies.Ytdlp();
    QString problem;
    // A new copy is written under an incoming name first and gets its final name from Commit, so
    // Choose does not meet a half-written program.
    const QString incoming = own.IncomingName(&problem);
    test::Write(incoming, "#!/bin/sh\necho 2026.12.20\n");
    // Commit wants this lock as an argument, so it has to be taken first. No taken copy is held at
    // this point.
    const std::unique_ptr<OwnCopies::Lock> sole = own.TryTakeSole();
    ASSERT_TRUE(sole);
    OwnCopy installed;
    installed.Version = QStringLiteral("2026.12.20");
    // A made-up digest with a plain pattern; its first 12 digits turn up in the file name expected
    // below.
    installed.Digest = QByteArray(64, 'd');
    ASSERT_EQ(own.Commit(incoming, installed, *sole), QString());
    // PATH still leads to the older script, so this shows the order of the two sources and not
    // merely that one is left.
    copy = copies.Choose({});
    EXPECT_EQ(copy.Source, YtdlpSource::Own);
    EXPECT_EQ(copy.Version, QStringLiteral("2026.12.20"));
    EXPECT_EQ(copy.Program, own.Folder() + QStringLiteral("yt-dlp-2026.12.20-dddddddddddd"));
    EXPECT_EQ(DescribeYtdlp(copy, kToday), QStringLiteral("yt-dlp 2026.12.20: Kavio's own copy, 14 days old"));
    // The very program that was Path before is Chosen when named, and comes before the own copy.
    EXPECT_EQ(copies.Choose(onPath).Source, YtdlpSource::Chosen);
    // The environment belongs to the whole process, so later tests would search the temporary
    // folder if PATH were left as it is.
    qputenv("PATH", oldPath);
}

}  // namespace
}  // namespace kavio
