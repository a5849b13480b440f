#pragma once

#include "core/download_item.h"
#include "core/kavio_error.h"
#include "core/monotonic_clock.h"
#include "downloads/download_list_model.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>
#include <limits>
#include <functional>

namespace kavio {

// How items enter the list: by the Add dialog or from a list file of page
// addresses. Names become file names, so they are checked and generated here.

// False when the text holds a character a file name cannot: " * / : < > ? \ |
bool IsValidFileName(QStringView name);

// What the name of a list-file line begins with: the first ten sites'
// list-file prefix, any later site's name followed by "1000". A number of
// 0..8999 in decimal follows it (ListIndex::FreeName). Empty for an address
// of no supported site.
QString ListLinePrefix(QStringView line);

// A pseudo-random number of 0..8999 for a generated name.
int DrawListNumber();

// The address a line of a list (a list file's, a dropped text's, a hand-off's)
// gives: the line without the blanks around it.
QString ListLineAddress(const QString &line);
// True for an address that a list adds as a row: any http or https address
// (a page of a known site, any other page for the page search and yt-dlp, a
// direct link), and an address of a known site without a scheme, as a list
// file has always taken them. No other scheme is taken.
bool IsListAddress(const QString &address);


// True when an item has the name or the address, each compared without
// regard to ASCII letter case.
bool IsInList(const QList<const TDownloadItem *> &items, QStringView name, QStringView url);

// The names and addresses of a list, folded to ASCII lower case, so that
// IsInList's test and the search for a free name cost the same for a list
// of ten rows as for one of a hundred thousand. It only grows: whoever adds
// an item to the list adds it here too.
//
// A made name becomes a file name, so a name is free only when no row has
// it and the target folder holds no file the video could end up as (NAME
// with any video kind's extension): a made name never leads a download to
// a file that is already there.
class ListIndex {
public:
    // How many numbers a generated name can end in: 0..8999.
    static constexpr int NumberCount = 9000;
    // Draws made before the lowest free number is taken instead.
    static constexpr int Draws = 16;

    ListIndex() = default;
    // The index of the items, with room for as many more without growing.
    explicit ListIndex(const QList<DownloadItemPtr> &items, qsizetype more = 0);

    // IsInList of the indexed items.
    bool Contains(QStringView name, QStringView url) const { return HasName(name) || HasUrl(url); }
    bool HasName(QStringView name) const;
    bool HasUrl(QStringView url) const;
    void Add(const QString &name, const QString &url);
    // Takes the names of the folder's entries that end in a video kind's
    // extension (VideoExtensions, in any letter case) as names of files
    // made names must avoid. The folder is read once, here; a folder that
    // is not there holds nothing.
    void AddFilesOf(const QString &folder);

    // A name of prefix and a number of 0..8999 that is free (no indexed
    // item has it, no file of an indexed folder takes it): a drawn number,
    // drawn again while it is taken (up to Draws draws), then the lowest
    // free number. Empty when all of them are taken.
    QString FreeName(const QString &prefix, const std::function<int()> &draw = DrawListNumber);
    // FreeName, and when all of its numbers are taken the lowest free one
    // past them (9000, 9001, ...): a list of any length names every row.
    QString FreeNameOrLater(const QString &prefix);
    // The name itself when it is free as FreeName sees it, else the first
    // free of "NAME (2)", "NAME (3)", ... up to "NAME (9999)"; empty when
    // all of them are taken.
    QString FreeTitleName(const QString &name) const;

    // A text that hashes and compares without regard to ASCII letter case.
    // It shares the text it is made of, so that an index of a long list
    // holds no copies: freeing them all at once would stop the window.
    struct Key {
        QString Text;
        friend bool operator==(const Key &a, const Key &b);
        friend size_t qHash(const Key &key, size_t seed);
    };

private:
    bool IsTaken(const Key &name) const { return m_names.contains(name) || m_files.contains(name); }

    QSet<Key> m_names;
    QSet<Key> m_urls;
    // The names of video files in the folders made names go to.
    QSet<Key> m_files;
    // Per lower-case prefix, a number below which all are taken; as the
    // index only grows, the search for the lowest free number goes on from
    // there, and a full range costs nothing more.
    QHash<QString, int> m_takenBelow;
};

// A new item. Its file is the folder text (which ends with its separator)
// followed directly by the name and ".flv".
DownloadItemPtr MakeNewItem(const QString &name, const QString &url, const QString &folder);

// The new item for one video of a playlist page: named after its title
// (a made name when it has none, the item then taking the title yt-dlp may
// find later), free in the index, which it joins. Nothing for an address
// the index holds already, or when no free name is left.
DownloadItemPtr NewItemOfPlaylist(ListIndex &index, const QString &url, const QString &title,
                                  const QString &folder);

// The largest list file read; no list of addresses comes near it.
inline constexpr qint64 MaxListFileBytes = 16 * 1024 * 1024;

// A file refused as a list before a line of it is taken: too large, or not
// text. Its message is the whole explanation for the user.
class ListFileRefused : public KavioError {
public:
    using KavioError::KavioError;
};

// The lines of a list file: 8-bit text, lines ending at CR, LF or CR LF, a
// last line without an ending included. Throws ListFileRefused for a file of
// more than MaxListFileBytes or one holding a NUL byte, and KavioError naming
// the file when it cannot be read.
QStringList ReadListFile(const QString &path);

// Where the addresses of a list came from, for its summary.
enum class AddedFrom {
    ListFile,      // "Load list..." or a text file dropped
    DroppedLinks,  // links or lines of text dropped onto the list
    CommandLine,   // `kavio URL...`, also handed over by a later start
    Browser,       // the browser extension's links
};

// What became of the lines of a list.
struct ListLoadCounts {
    int Added = 0;
    int Blank = 0;
    int AlreadyInList = 0;     // an address the list holds, also from an earlier line
    int NotWeb = 0;            // not an http or https address
    int DownloadedBefore = 0;  // in the history, and the user kept it out
    int NoFreeName = 0;        // no name left for it
    // Lines that held an address and added nothing.
    int SkippedAddresses() const { return AlreadyInList + NotWeb + DownloadedBefore + NoFreeName; }
};

// The information shown when a list skipped addresses: how many rows were
// added from where, how many lines (of a file; addresses otherwise) were
// skipped and why.
QString ListLoadSummary(const ListLoadCounts &counts, AddedFrom from = AddedFrom::ListFile);

// Adds the lines of a list to the list, in order, a slice at a time so that
// the caller can let the window breathe between slices. The rows of one
// slice enter the list as one insertion. A line of a known site's address is
// named after the site, any other http or https address as "Video1000" and a
// number; either name gives way to the video's title once yt-dlp reads it.
// The names avoid the rows of the list and the video files of the folder.
// The addresses in keptOut (as ListLineAddress gives them) are passed over
// as downloaded before. The list must not change otherwise while lines
// remain. A slice's time is read from the clock.
class ListLoader {
public:
    ListLoader(DownloadListModel &list, QStringList lines, QString folder, QSet<QString> keptOut = {},
               const Clock &clock = SteadyClock());

    // Adds lines until none is left, the time is spent or maxLines are in
    // (one line at least); true while lines remain.
    bool AddSlice(std::chrono::nanoseconds budget, qsizetype maxLines = std::numeric_limits<qsizetype>::max());
    // Adds every line.
    void AddAll();
    const ListLoadCounts &Counts() const { return m_counts; }

private:
    // Takes one line: a new item for it goes into the slice's rows, or the
    // line is counted as skipped (blank, known address, no site, no name).
    void AddListLine(const QString &line);
    void FlushRows();

    DownloadListModel &m_list;
    const Clock &m_clock;
    QStringList m_lines;
    qsizetype m_next = 0;
    QString m_folder;
    ListIndex m_index;
    QSet<QString> m_keptOut;
    QList<DownloadItemPtr> m_rows;
    ListLoadCounts m_counts;
};

}  // namespace kavio
