#include "sites/text_functions.h"

#include <gtest/gtest.h>

namespace kavio {
namespace {

struct TextCase {
    const char *in;
    const char *out;
};

void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << '"' << c.in << "\" -> \"" << c.out << '"';
}

class DecodeUrlTest : public testing::TestWithParam<TextCase> {};

TEST_P(DecodeUrlTest, DecodesTheNineCodesInOrder)
{
    QString url = QString::fromLatin1(GetParam().in);
    DecodeUrl(url);
    EXPECT_EQ(url, QString::fromLatin1(GetParam().out));
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeUrlTest, testing::Values(
    TextCase{"%2F", "/"},
    TextCase{"%2f", "/"},
    TextCase{"%252F", "/"},          // the decoded % forms a later code
    TextCase{"%252D", "%2D"},        // ...but not an earlier one
    TextCase{"%2525", "%"},
    TextCase{"%20a%20", "%20a%20"},  // outside the table
    TextCase{"http://www.Example.com/A_b.flv", "http://www.Example.com/A_b.flv"},
    TextCase{"AbC%3aDeF", "AbC:DeF"},
    TextCase{"http%3A%2F%2Fv.host.com%2Fget%5Fvideo%2Eflv%3Fa%3D1%26b%3D2%2D3",
             "http://v.host.com/get_video.flv?a=1&b=2-3"},
    TextCase{"%", "%"},
    TextCase{"%2", "%2"},
    TextCase{"", ""}));

class GetVideoIdTest : public testing::TestWithParam<TextCase> {};

TEST_P(GetVideoIdTest, TakesTheTailAfterTheLastSlashOrEquals)
{
    EXPECT_EQ(GetVideoId(QString::fromLatin1(GetParam().in)), QString::fromLatin1(GetParam().out));
}

INSTANTIATE_TEST_SUITE_P(Cases, GetVideoIdTest, testing::Values(
    TextCase{"http://www.youtube.com/watch?v=abc", "abc"},
    TextCase{"http://www.site.com/videos/", ""},
    TextCase{"http://www.site.com/v=", ""},
    TextCase{"http://www.site.com/a=1/clip", "clip"},
    TextCase{"http://www.site.com/a/b?id=clip", "clip"},
    TextCase{"noseparators", "noseparators"},
    TextCase{"", ""}));

TEST(IsBlank, EmptyAndSpacesOnly)
{
    EXPECT_TRUE(IsBlank(u""));
    EXPECT_TRUE(IsBlank(u"   "));
    EXPECT_FALSE(IsBlank(u"\t"));
    EXPECT_FALSE(IsBlank(u" a "));
    EXPECT_FALSE(IsBlank(u"\u00a0"));
}

TEST(ByteSizes, KilobytesAndMegabytes)
{
    EXPECT_EQ(BytesToKB(1023), 0);
    EXPECT_EQ(BytesToKB(1024), 1);
    EXPECT_EQ(BytesToKB(-5), 0);
    EXPECT_EQ(BytesToKB(0), 0);
    EXPECT_EQ(BytesToKB(5LL * 1024 * 1024 * 1024), 5LL * 1024 * 1024);  // above 4 GiB
    EXPECT_DOUBLE_EQ(BytesToMB(3 * 512 * 1024), 1.5);
    EXPECT_DOUBLE_EQ(BytesToMB(-1), 0.0);
    EXPECT_DOUBLE_EQ(BytesToMB(1023), 1023.0 / 1048576.0);
    EXPECT_DOUBLE_EQ(BytesToMB(5LL * 1024 * 1024 * 1024), 5120.0);
}

}  // namespace
}  // namespace kavio

namespace kavio {
namespace {

TEST(DecodeUrl, DecodesAPageFullOfCodes)
{
    // A hostile page can be 16 MiB of codes. Decoding is one pass per code;
    // one replacement at a time would move the rest of the text for every
    // code and hold the worker for many minutes here.
    QString url = QStringLiteral("%2F").repeated(2'000'000) + QStringLiteral("%2525%252F");
    DecodeUrl(url);
    EXPECT_EQ(url.size(), 2'000'002);
    EXPECT_TRUE(url.endsWith(QStringLiteral("/%/")));
}

}  // namespace
}  // namespace kavio
