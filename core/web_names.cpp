#include "core/web_names.h"

#include <QUrl>

namespace kavio {

bool IsWebUrl(const QUrl &url)
{
    // QUrl keeps schemes in lower case, so "HTTP://" passes as it should.
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

QString ChangeFileExt(const QString &path, QStringView ext)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    QString changed = dot > slash ? path.left(dot) : path;
    return changed.append(ext);
}

}  // namespace kavio
