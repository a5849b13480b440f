// What a user chooses of a video, as text: yt-dlp's formats read from its
// answer and shown as a table, the ranges of a playlist's items, name
// templates, format selectors and subtitle languages taken or refused, and
// the options yt-dlp is run with for them.
#include "resolve/name_template.h"
#include "resolve/playlist_items.h"
#include "resolve/ytdlp.h"
#include "session/ytdlp_transfer.h"

#include <gtest/gtest.h>

// Feeds literal JSON, HTML and user-typed text to the parsing functions and compares whole
// results, then checks the argument lists built for yt-dlp. Most tests walk a table of cases, with
// SCOPED_TRACE naming the one that failed. This printer sits outside kavio because GoogleTest
// finds PrintTo through the argument's namespace, and QString lives in the global one.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace kavio {
namespace {

TEST(FormatChoices, AnAnswersFormatsWithTheirSizesOrEstimatesAndWhatTheQualityTook)
{
    // Each format knows its size differently: 140 states it, 136 has only a bitrate, 22 has an
    // approximate one. The top-level format_id, 22, is the format the quality setting took.
    const QByteArray json = R"({"title": "Clip", "id": "v1", "duration": 100, "upload_date": "20240531",
        "thumbnail": "https://i.example/t.jpg", "height": 720, "format_id": "22", "ext": "mp4",
        "url": "https://v.example/22", "protocol": "https",
        "formats": [
          {"format_id": "140", "ext": "m4a", "vcodec": "none", "acodec": "mp4a.40.2", "tbr": 128, "filesize": 1600000},
          {"format_id": "136", "ext": "mp4", "width": 1280, "height": 720, "fps": 30, "vcodec": "avc1", "acodec": "none",
           "tbr": 800},
          {"format_id": "22", "ext": "mp4", "width": 1280, "height": 720, "fps": 29.97, "vcodec": "avc1",
           "acodec": "mp4a", "filesize_approx": 12000000},
          {"ext": "mp4", "height": 10}]})";
    QString problem;
    const std::optional<YtdlpAnswer> answer = ReadYtdlpAnswer(json, &problem);
    ASSERT_TRUE(answer) << problem.toStdString();
    EXPECT_EQ(answer->Duration, 100);
    EXPECT_EQ(answer->UploadDate, QStringLiteral("20240531"));
    EXPECT_EQ(answer->Thumbnail, QStringLiteral("https://i.example/t.jpg"));
    EXPECT_EQ(answer->Height, 720);
    // A format without an id cannot be chosen: it is left out.
    ASSERT_EQ(answer->Choices.size(), 3);
    struct Row {
        const char *selector;
        bool videoOnly;
        bool soundOnly;
        std::int64_t size;
        bool estimated;
    };
    // A video-only format asks for the best sound with it and falls back to itself alone, hence
    // 136+ba/136. Its size is 800,000 bits a second / 8 * 100 s = 10,000,000 bytes, marked as an
    // estimate.
    const Row rows[] = {{"140", false, true, 1600000, false},
                        {"136+ba/136", true, false, 10'000'000, true},  // 800 kbit/s for 100 s
                        {"22", false, false, 12000000, true}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].selector);
        const YtdlpFormatChoice &choice = answer->Choices[i];
        EXPECT_EQ(choice.Selector(), QString::fromLatin1(rows[i].selector));
        EXPECT_EQ(choice.VideoOnly(), rows[i].videoOnly);
        EXPECT_EQ(choice.SoundOnly(), rows[i].soundOnly);
        EXPECT_EQ(choice.Size, rows[i].size);
        EXPECT_EQ(choice.SizeEstimated, rows[i].estimated);
    }
    // Cells are joined by tabs, and an unknown value leaves its cell empty, as the bitrate of 22
    // does. Sizes are in units of 1,048,576 bytes, so 1,600,000 shows as 1.5 MiB; '~' marks an
    // estimate. The last '*' appears only on the format taken.
    EXPECT_EQ(FormatTable(*answer),
              (QStringList{"Format\tResolution\tFPS\tVideo\tSound\tContainer\tBitrate\tSize",
                           "140\tsound only\t\tnone\tmp4a.40.2\tm4a\t128k\t1.5 MiB",
                           "136\t1280x720\t30\tavc1\tnone\tmp4\t800k\t~9.5 MiB",
                           "22\t1280x720\t29.97\tavc1\tmp4a\tmp4\t\t~11.4 MiB\t*"}));
    // Ids are compared whole, between the '+' signs: 14 is only the beginning of 140 and so is not
    // chosen.
    EXPECT_TRUE(IsChosenFormat(QStringLiteral("136+140"), QStringLiteral("140")));
    EXPECT_FALSE(IsChosenFormat(QStringLiteral("136+140"), QStringLiteral("14")));

    // A playlist's entries keep their places, counting the ones left out.
    const std::optional<YtdlpAnswer> playlist = ReadYtdlpAnswer(R"({"_type": "playlist", "entries": [
        {"url": "https://v.example/1", "title": "One", "duration": 61},
        {"url": "file:///etc/passwd"},
        {"url": "https://v.example/3", "title": "Three"}]})");
    ASSERT_TRUE(playlist);
    // The second entry, with its file address, is left out, and the indexes therefore jump from 1
    // to 3.
    ASSERT_EQ(playlist->Entries.size(), 2);
    EXPECT_EQ(playlist->Entries[0].Index, 1);
    EXPECT_EQ(playlist->Entries[0].Duration, 61);
    EXPECT_EQ(playlist->Entries[1].Index, 3);
    // Minutes are padded to two digits only after an hour: 3725 = 3600 + 2 * 60 + 5 gives 1:02:05,
    // but 61 gives 1:01. Zero gives no text.
    EXPECT_EQ(LengthText(61), QStringLiteral("1:01"));
    EXPECT_EQ(LengthText(3725), QStringLiteral("1:02:05"));
    EXPECT_EQ(LengthText(0), QString());
}

TEST(FormatChoices, PlaylistRangesNameTheirItemsInOrderOnce)
{
    struct Case {
        const char *ranges;
        int count;
        std::optional<QList<int>> items;
    };
    // Two kinds of nothing are kept apart. A well-formed range beyond the playlist, such as 4- of
    // 3 items, gives an empty list; text that is no range gives nullopt. Open and overlong ranges
    // end at the count (2-9 of 4 is 2, 3, 4), and items come out sorted without repeats whatever
    // order they were typed in.
    const Case cases[] = {
        {"1-5,8,12-", 14, QList<int>{1, 2, 3, 4, 5, 8, 12, 13, 14}},
        {" 3 , 1-2 ,2", 5, QList<int>{1, 2, 3}},
        {"4-", 3, QList<int>{}},
        {"2-9", 4, QList<int>{2, 3, 4}},
        {"7", 5, QList<int>{}},
        {"", 5, std::nullopt},
        {"0", 5, std::nullopt},
        {"5-2", 9, std::nullopt},
        {"1,,2", 5, std::nullopt},
        {"-3", 5, std::nullopt},
        {"one", 5, std::nullopt},
        {"99999999999", 5, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ranges);
        QString problem;
        EXPECT_EQ(PlaylistItems(QString::fromLatin1(c.ranges), c.count, &problem), c.items);
        // A problem is reported exactly when the text is refused; an empty list is not a problem.
        EXPECT_EQ(problem.isEmpty(), c.items.has_value());
    }
}

TEST(FormatChoices, ANameTemplateFillsItsFieldsAndIsMadeSafe)
{
    // The initializers are positional: title, id, site, date, height. Reordering the fields of
    // NameFields would silently mix them up here, as all are strings.
    const NameFields fields{QStringLiteral("A/B: the \"clip\""), QStringLiteral("x1"), QStringLiteral("vimeo"),
                            DateField(QStringLiteral("20240531")), QStringLiteral("1080")};
    struct Case {
        const char *nameTemplate;
        const char *name;
    };
    // Slash, colon and quote each become '_'. In ../{id} the leading dots go and the slash is
    // replaced, so the name cannot climb out of its folder. {views} is not a known field, and the
    // whole template then gives way to the default, which yields the title.
    const Case cases[] = {
        {"{title}", "A_B_ the _clip_"},
        {"{site} - {title} [{id}] {date} {height}p", "vimeo - A_B_ the _clip_ [x1] 2024-05-31 1080p"},
        {"../{id}", "_x1"},
        {"{title} {views}", "A_B_ the _clip_"},  // not a template: the default
        {"{date}", "2024-05-31"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nameTemplate);
        EXPECT_EQ(NameFromTemplate(QString::fromLatin1(c.nameTemplate), fields), QString::fromUtf8(c.name));
    }
    // Nothing known of what the template names leaves nothing.
    EXPECT_EQ(NameFromTemplate(QStringLiteral("{id}"), NameFields{}), QString());
    // Eight digits are not enough: month 13 and day 40 make no date, so the field stays empty.
    EXPECT_EQ(DateField(QStringLiteral("20241340")), QString());
    EXPECT_EQ(DateField(QStringLiteral("2024")), QString());
    struct Page {
        const char *html;
        const char *title;
    };
    // A filled og:title wins over the title element, whatever the order of its attributes or their
    // case; an empty one does not. Entities are decoded, runs of whitespace become one space, and
    // references to characters that cannot stand in text (zero, a lone surrogate) are dropped.
    for (const Page &c : {Page{"<head><title>Plain &amp; simple</title>", "Plain & simple"},
                          Page{"<meta content='Its &#39;own&#x27;' property='og:title'><title>Site</title>", "Its 'own'"},
                          Page{"<META PROPERTY=\"og:title\" CONTENT=\"\"><TITLE>\n  Two\n lines </TITLE>", "Two lines"},
                          Page{"<title>&#0;&#xD800;x</title>", "x"},
                          Page{"<body>no title</body>", ""}}) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(PageTitleOf(c.html), QString::fromUtf8(c.title));
    }
    // Blank text, an unpaired brace, a field in the wrong case and empty braces each make the
    // whole template invalid, even beside a good field.
    for (const char *refused : {"", "  ", "{title", "title}", "{Title}", "{title} {}"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(IsNameTemplate(QString::fromLatin1(refused)));
    }
}

TEST(FormatChoices, OnlySelectorsAndLanguagesYtdlpTakesPass)
{
    for (const char *selector : {"22", "137+140", "bv*[height<=?720]+ba/b", "best[ext=mp4]", "hls-1080p"})
        EXPECT_TRUE(IsFormatSelector(QString::fromLatin1(selector))) << selector;
    // A leading '-' would let a selector be read as an option of its own. Spaces, line breaks,
    // shell signs and non-ASCII letters are refused too.
    for (const char *selector : {"", "-x", "--exec=rm", "22 --exec", "a;b", "a\nb", "a`b`", "é"})
        EXPECT_FALSE(IsFormatSelector(QString::fromUtf8(selector))) << selector;
    struct Languages {
        const char *text;
        std::optional<QString> list;
    };
    // Spaces around a comma are trimmed, but one inside an item spoils the list, as does an empty
    // item. Only ALL is lowercased here; pt-BR keeps its case.
    for (const Languages &c : {Languages{"en", QStringLiteral("en")}, Languages{" en , pt-BR ", QStringLiteral("en,pt-BR")},
                               Languages{"ALL", QStringLiteral("all")}, Languages{"", std::nullopt},
                               Languages{"en,", std::nullopt}, Languages{"-en", std::nullopt},
                               Languages{"en;de", std::nullopt}, Languages{"en de", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SubtitleLanguageList(QString::fromLatin1(c.text)), c.list);
    }
}

TEST(FormatChoices, YtdlpRunsWithTheChosenFormatAndWhatComesAlong)
{
    YtdlpSetup setup;
    setup.Quality = QualityUpTo720;
    const auto valueOf = [](const QStringList &arguments, const char *option) {
        const qsizetype at = arguments.indexOf(QLatin1String(option));
        return at >= 0 ? arguments.value(at + 1) : QStringLiteral("<none>");
    };
    EXPECT_EQ(valueOf(ReadingArguments(QStringLiteral("https://v.example/"), setup), "--format"),
              FormatSelector(QualityUpTo720));
    setup.Format = QStringLiteral("136+ba/136");
    EXPECT_EQ(valueOf(ReadingArguments(QStringLiteral("https://v.example/"), setup), "--format"), setup.Format);
    // The format is checked again when it is used: one that is no selector is dropped in favour of
    // the quality's own, so it never reaches the command line.
    setup.Format = QStringLiteral("--exec=x");
    EXPECT_EQ(SelectorOf(setup), FormatSelector(QualityUpTo720));

    struct Case {
        const char *name;
        YtdlpExtras extras;
        QStringList arguments;
    };
    YtdlpExtras beside;
    beside.SubtitleLanguages = QStringLiteral("en,de");
    beside.AutomaticCaptions = true;
    // Copied from beside, so the languages carry over; only the captions and the embedding differ.
    YtdlpExtras inside = beside;
    inside.AutomaticCaptions = false;
    inside.EmbedSubtitles = true;
    YtdlpExtras embedded;
    embedded.EmbedMetadata = embedded.EmbedThumbnail = embedded.EmbedChapters = true;
    embedded.SponsorSegments = YtdlpExtras::SponsorMark;
    YtdlpExtras cut;
    cut.SponsorSegments = YtdlpExtras::SponsorRemove;
    // The lists are compared as a whole, so the order of the options counts. Subtitles kept beside
    // the video are converted to srt; embedded ones are not, and no-keep-subs stops their files
    // from being left behind. Marking sponsors covers all categories, removing them only three.
    const Case cases[] = {
        {"nothing", YtdlpExtras{}, {}},
        {"subtitles beside",
         beside,
         {"--write-subs", "--sub-langs", "en,de", "--write-auto-subs", "--convert-subs", "srt"}},
        {"subtitles inside",
         inside,
         {"--write-subs", "--sub-langs", "en,de", "--embed-subs", "--compat-options", "no-keep-subs"}},
        {"metadata, cover, chapters, sponsors marked",
         embedded,
         {"--embed-metadata", "--embed-thumbnail", "--embed-chapters", "--sponsorblock-mark", "all"}},
        {"sponsors cut", cut, {"--sponsorblock-remove", "sponsor,selfpromo,interaction"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.extras.Arguments(), c.arguments);
        // Any must agree with Arguments: it is true exactly when at least one option results.
        EXPECT_EQ(c.extras.Any(), !c.arguments.isEmpty());
        // The download takes them; the reading does not.
        YtdlpSetup download;
        download.Extras = c.extras;
        YtdlpAnswer answer;
        answer.FormatId = QStringLiteral("22");
        const QStringList arguments =
            DownloadArguments(QStringLiteral("/tmp/info.json"), answer, download, QStringLiteral("/v/clip.mp4"));
        // Here only presence is checked, since the download adds arguments of its own around
        // these.
        for (const QString &argument : c.arguments)
            EXPECT_TRUE(arguments.contains(argument)) << argument.toStdString();
        // Only the case that embeds metadata gives this check force; in the others the option was
        // never asked for.
        EXPECT_FALSE(ReadingArguments(QStringLiteral("https://v.example/"), download).contains("--embed-metadata"));
    }
}

}  // namespace
}  // namespace kavio
