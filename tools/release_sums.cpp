/*
 * Finds the digest a release's list gives for an asset, and computes the digest of a file on disk.
 * Both come out as lower-case hex, so a caller can compare them byte for byte.
 */
#include "tools/release_sums.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>

namespace kavio {

namespace {

// Takes lower case only: the caller lowers the text first.
bool IsDigest(const QByteArray &text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

QByteArray DigestNamedIn(const QByteArray &sums, const QString &asset)
{
    const QByteArray name = asset.toUtf8();
    QByteArray bare;
    int lines = 0;
    for (const QByteArray &raw : sums.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // Counts the lines that are not blank, so that a bare digest is taken only when it is the
        // whole list.
        ++lines;
        const qsizetype space = line.indexOf(' ');
        const QByteArray digest = (space < 0 ? line : line.left(space)).toLower();
        if (space < 0) {
            bare = digest;
            continue;
        }
        QByteArray named = line.mid(space).trimmed();
        if (named.startsWith('*'))
            named.remove(0, 1);
        // The first line with the name decides: a malformed digest there gives an empty result,
        // and later lines are not tried.
        if (named == name)
            return IsDigest(digest) ? digest : QByteArray();
    }
    // A list of one bare digest stands for the one file it was made for.
    return lines == 1 && IsDigest(bare) ? bare : QByteArray();
}

QByteArray FileDigest(const QString &path, QString *error)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        if (error)
            *error = file.errorString();
        return {};
    }
    return hash.result().toHex();
}

}  // namespace kavio
