#include "converter/conversion_script.h"

#include "converter/output_kinds.h"
#include "core/workspace.h"

#include <QFile>
#include <QFileInfo>

namespace kavio {

qint64 FileSizeOf(const QString &path)
{
    const QFileInfo info(QFileInfo(path).absoluteFilePath());
    if (!info.exists())
        return -1;
    return info.isDir() ? 0 : info.size();
}

QString ShortFolderPath(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

QByteArray ShellQuoted(const QString &text)
{
    QByteArray quoted = QFile::encodeName(text);
    quoted.replace('\'', QByteArrayLiteral("'\\''"));
    return '\'' + quoted + '\'';
}

QByteArray ConversionScript(const QString &input, const QString &output, int kind, bool sameQuality)
{
    const OutputKindInfo &info = KindInfo(kind);
    QByteArray script = QByteArrayLiteral("./") + Workspace::ConverterName;
    script += " -progress " + ShellQuoted(QString::fromLatin1(Workspace::ProgressName));
    script += " -i " + ShellQuoted(ShortFolderPath(input));
    script += ' ';
    script += sameQuality ? info.OptionsSameQuality : info.Options;
    script += ' ' + ShellQuoted(ShortFolderPath(output)) + '\n';
    script += "status=$?; rm -f " + ShellQuoted(QString::fromLatin1(Workspace::MarkerName)) + "; exit $status\n";
    return script;
}

}  // namespace kavio
