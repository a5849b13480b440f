// Feeds arbitrary bytes, as page text and as page address, to every rule's
// cut, the scans, DecodeUrl, the media search of today's pages and the
// playlist readers. Beyond the sanitizers it checks the few properties every
// caller relies on.

#include "sites/text_functions.h"
#include "resolve/page_cuts.h"
#include "resolve/page_media_search.h"
#include "streams/stream_playlist.h"

#include <QUrl>

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

using namespace kavio;

namespace {

// Traps instead of using assert, so a broken property also stops builds with NDEBUG, and the
// fuzzer sees a crash and keeps the input.
void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// A cut that found nothing passes. One that found something must carry an address, unless
// mayBeEmpty is set, and an extension of no characters or exactly 4, whatever those are.
void CheckExtension(const std::optional<ExtensionCut> &cut, bool mayBeEmpty = false)
{
    if (!cut)
        return;
    Check(mayBeEmpty || !cut->Address.isEmpty());
    Check(cut->NewExtension.isEmpty() || cut->NewExtension.size() == 4);
}

// Results cast to void have no property to hold; those cuts run for the sanitizers alone.
void CutPage(QStringView text, const RuleHosts &hosts)
{
    (void)CutYouTube(text, hosts);
    (void)CutDailyMotion(text);
    (void)CutBlipTv(text);
    (void)CutIFilm(text);
    (void)CutGrouper(text);
    (void)CutMilkAndCookies(text);
    (void)CutFugly(text);
    (void)CutJubito(text);
    (void)CutSnotr(text);
    (void)CutStopDesi(text);
    CheckExtension(CutPutFile(text), true);
    const BreakCut breakCut = CutBreak(text, hosts);
    // The address is empty exactly when a part is missing: a file name without a folder demands an
    // empty address, both together demand a filled one.
    Check(breakCut.Address.isEmpty() == !(breakCut.FileNameFound && breakCut.FolderFound));
    (void)CutJibJab(text);
    (void)CutRelay(text);
    CheckExtension(CutGeneric(text));
    CheckExtension(CutStupidVideos(text, hosts));
    CheckExtension(CutRevision3(text));
    CheckExtension(CutImeem(text));
    CheckExtension(CutBroadCaster(text, hosts));
    CheckExtension(CutGodTube(text, hosts), true);
    CheckExtension(CutBolt(text));
    CheckExtension(CutVideoRigolo(text, hosts));
    (void)CutMetacafeItemId(text);
    (void)CutClips4UsItemId(text);
    (void)CutMetacafePlayer(text);
    (void)CutDiscloseTvConfig(text);
    (void)CutDiscloseTvVideo(text);
    (void)CutLiveVideoSecondUrl(text);
    (void)CutLiveVideoVideo(text);
    (void)CutVidiLifeSecondUrl(text);
    (void)CutVidiLifeVideo(text);
    (void)CutShoutFileConfig(text);
    (void)CutShoutFileVideo(text);
    (void)CutPeekVid(text);
}

void CutAddress(const QString &url, const RuleHosts &hosts)
{
    (void)JibJabConfigUrl(url);
    const MySpaceCut mySpace = MySpaceVideoUrl(url, hosts);
    // A too short id and an address exclude each other; having neither is fine.
    Check(!(mySpace.IdTooShort && !mySpace.Address.isEmpty()));
    (void)GoogleFileUrl(url);
    (void)PeekVidPageUrl(url, hosts);
    (void)MetacafePlayerUrl(url, hosts);
    (void)ChangeFileExt(url, u".webm");

    // DecodeUrl changes its argument in place, so a copy keeps the original for comparison.
    // Decoding must not lengthen the text, and without a percent sign it must change nothing:
    // "a+b" has to stay "a+b".
    QString decoded = url;
    DecodeUrl(decoded);
    Check(decoded.size() <= url.size());
    if (!url.contains(QLatin1Char('%')))
        Check(decoded == url);
}

// Every start from one before the text to one past it, around the ends and a
// position the input picks.
void Scan(QStringView text, std::uint16_t pick, QChar stop)
{
    const qsizetype size = text.size();
    // Spreads pick over -1 to size + 1: with size 5, pick % 8 gives 0 to 7, less one gives -1 to
    // 6.
    const qsizetype picked = size ? pick % (size + 3) - 1 : pick % 3 - 1;
    for (const qsizetype start : {qsizetype(-1), qsizetype(0), qsizetype(1), size - 1, size, size + 1, picked}) {
        const QString back = ScanBack(text, start);
        // Going back from start there are at most start characters to return, and none from -1 or
        // 0.
        Check(back.size() <= std::max<qsizetype>(start, 0));
        const QString backTo = ScanBackTo(text, start, stop);
        Check(backTo.size() <= std::max<qsizetype>(start, 0));
        // What comes back must lie directly before start: 3 characters from start 7 must equal
        // those at 4 to 6.
        if (!backTo.isEmpty())
            Check(text.mid(start - backTo.size(), backTo.size()) == backTo);
        const QString forward = ScanForwardTo(text, start, stop);
        // With size 5, start 6 allows no characters, start 5 one and start 2 four.
        Check(forward.size() <= std::max<qsizetype>(size - start + 1, 0));
    }
}

bool IsWebAddress(const QString &address)
{
    // StrictMode makes QUrl reject a malformed address; the tolerant mode would mend some and let
    // them pass here.
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty() && !url.hasFragment();
}

// The media search takes only web addresses, whatever the page and the page address.
void SearchMedia(QStringView text, const QString &pageUrl)
{
    if (const auto media = FindPageMedia(text, pageUrl)) {
        Check(IsWebAddress(media->Address));
        Check(media->Kind == MediaKindOf(media->Address));
    }
    const QString html = DecodeHtmlReferences(text);
    const QString json = DecodeJsonEscapes(text);
    // Both decoders may only shorten or keep the length, as "&amp;" becomes one character.
    Check(html.size() <= text.size());
    Check(json.size() <= text.size());
}

void ReadPlaylists(QStringView text)
{
    static const QUrl base(QStringLiteral("http://media.test/a/master.m3u8"));
    (void)IsHlsPlaylist(text);
    (void)IsHlsMaster(text);
    if (const auto choice = ChooseHlsVariant(text, base))
        Check(choice->Bandwidth >= 0);
    const HlsMedia media = ReadHlsMedia(text);
    Check(media.TotalSeconds >= 0);
    if (const auto seconds = ParseIsoDuration(text))
        Check(*seconds >= 0);
}

}  // namespace

// Called again and again in one process, so nothing may carry over from one input to the next; the
// statics used here are constant. The same bytes serve as page, address, position and stop
// character.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The explicit size keeps zero bytes inside the input, which needs no terminator.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString page = PageTextFromBytes(bytes);
    // Latin-1 turns each byte into one character, so raw reaches the cuts with every byte value
    // intact.
    const QString raw = QString::fromLatin1(bytes);

    static const RuleHosts defaultHosts;
    CutPage(page, defaultHosts);
    CutPage(raw, defaultHosts);

    // The first line is also a page address, read as the user's Unicode text.
    const qsizetype lineEnd = bytes.indexOf('\n');
    // Without a line break the whole input is the address; a leading one makes it empty.
    const QByteArray firstLine = lineEnd < 0 ? bytes : bytes.left(lineEnd);
    CutAddress(QString::fromUtf8(firstLine), defaultHosts);
    CutAddress(QString::fromLatin1(firstLine), defaultHosts);

    // Low byte first: 0x34 0x12 gives 0x1234. The size is tested before data is read, as an input
    // may be empty.
    const std::uint16_t pick = size >= 2 ? std::uint16_t(data[0] | data[1] << 8) : 0;
    const QChar stop = size ? QChar(QLatin1Char(char(data[size - 1]))) : QLatin1Char('"');
    Scan(page, pick, stop);
    Scan(raw, pick, QLatin1Char('='));

    QString decodedPage = page;
    DecodeUrl(decodedPage);

    SearchMedia(page, QStringLiteral("http://www.example.com/videos/watch?id=1"));
    // Here the page address comes from the input too and may be no valid address at all.
    SearchMedia(raw, QString::fromUtf8(firstLine));
    ReadPlaylists(QString::fromUtf8(bytes));
    return 0;
}
