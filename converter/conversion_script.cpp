#include "converter/conversion_script.h"

#include "converter/output_kinds.h"
#include "core/workspace.h"

#include <QFileInfo>

namespace kavio {

qint64 FileSizeOf(const QString &path)
{
    const QFileInfo info(QFileInfo(path).absoluteFilePath());
    if (!info.exists())
        return -1;
    return info.isDir() ? 0 : info.size();
}

QString AbsolutePath(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

QStringList ConversionArguments(const QString &input, const QString &output, int kind, bool sameQuality,
                                bool replaceOutput)
{
    const OutputKindInfo &info = KindInfo(kind);
    QStringList arguments{QStringLiteral("-nostdin"),
                          QStringLiteral("-progress"),
                          QString::fromLatin1(Workspace::ProgressName),
                          QStringLiteral("-format_whitelist"),
                          QString::fromLatin1(ConverterInputFormats),
                          QStringLiteral("-protocol_whitelist"),
                          QStringLiteral("file"),
                          QStringLiteral("-i"),
                          AbsolutePath(input)};
    arguments << QString::fromLatin1(sameQuality ? info.OptionsSameQuality : info.Options)
                     .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    arguments << (replaceOutput ? QStringLiteral("-y") : QStringLiteral("-n")) << AbsolutePath(output);
    return arguments;
}

QByteArray ConversionScript()
{
    return QByteArrayLiteral("\"$@\"\nstatus=$?; rm -f '") + Workspace::MarkerName
           + QByteArrayLiteral("'; exit $status\n");
}

}  // namespace kavio
