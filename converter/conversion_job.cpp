#include "converter/conversion_job.h"

#include "converter/conversion_script.h"
#include "core/content_sniff.h"
#include "core/monotonic_clock.h"
#include "core/workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavio {

namespace {

constexpr const char *kShell = "/bin/sh";
// The banner with the input's duration comes first; a few kilobytes as a rule.
constexpr qint64 kBannerLimit = 64 * 1024;
// The converter's last lines; its messages can run long on a damaged input.
constexpr qint64 kMessagesTail = 16 * 1024;

QByteArray ReadPart(const QString &path, qint64 length, bool fromEnd)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (fromEnd && file.size() > length)
        file.seek(file.size() - length);
    return file.read(length);
}

// Both paths name one file: the same device and inode, links followed.
bool SameFile(const QString &first, const QString &second)
{
    struct stat a {};
    struct stat b {};
    return ::stat(QFile::encodeName(first).constData(), &a) == 0
           && ::stat(QFile::encodeName(second).constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QString NotAVideoText(ContentKind kind)
{
    switch (kind) {
    case ContentKind::Playlist: return QStringLiteral("Cannot convert - the file is a playlist, not a video!");
    case ContentKind::WebPage: return QStringLiteral("Cannot convert - the file is a web page, not a video!");
    case ContentKind::Text: return QStringLiteral("Cannot convert - the file is text, not a video!");
    default: return QStringLiteral("Cannot convert - the file is not a video Kavio can read!");
    }
}

QString EarlierJobText()
{
    return QStringLiteral("A conversion started earlier is still running. Please wait until it has ended!");
}

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

QString ConversionJob::Refusal(const Request &request)
{
    if (const QString refusal = InputRefusal(request); !refusal.isEmpty())
        return refusal;
    if (Workspace::MarkerHeld())
        return EarlierJobText();
    return {};
}

QString ConversionJob::InputRefusal(const Request &request)
{
    // A pipe or a device is not read here: what was read would be gone for
    // the converter.
    if (QFileInfo(request.Input).isFile()) {
        QFile input(request.Input);
        if (input.open(QIODevice::ReadOnly)) {
            const ContentKind kind = SniffContent(input.read(SniffBytes));
            if (!IsMediaContent(kind))
                return NotAVideoText(kind);
        }
    }
    if (SameFile(request.Input, request.Output))
        return QStringLiteral("Cannot convert - the output file is the input file itself! Choose another output file.");
    return {};
}

bool ConversionJob::Start(const Request &request)
{
    if (IsRunning())
        return false;
    m_output = AbsolutePath(request.Output);
    m_errorLines.clear();
    m_progress = 0;
    m_durationUs.reset();
    m_durationSettled = false;
    m_report = ProgressReport(Workspace::FilePath(Workspace::ProgressName));
    m_pace.Reset();

    if (const QString refusal = Refusal(request); !refusal.isEmpty())
        return FailLaunch(refusal, false);
    // Said before the work rather than after it, when the file would take
    // the output's name.
    if (const QFileInfo existing(m_output); !request.ReplaceOutput && (existing.exists() || existing.isSymLink()))
        return FailLaunch(QStringLiteral("%1 already exists.").arg(m_output), false);

    // A folder that cannot be made is the converter's to report.
    QDir().mkpath(QFileInfo(m_output).absolutePath());

    const QString markerPath = Workspace::FilePath(Workspace::MarkerName);
    const int marker = Workspace::TakeMarker();
    if (marker < 0) {
        const int error = errno;
        // A job of an earlier run may have taken it since the look above.
        return FailLaunch(error == EWOULDBLOCK ? EarlierJobText()
                                               : QStringLiteral("Cannot write %1: %2").arg(markerPath, ErrorText(error)),
                          false);
    }
    // The marker's descriptor goes to the job; Kavio's copy closes on every way out.
    const auto failWithMarker = [&](const QString &reason) {
        ::close(marker);
        return FailLaunch(reason, true);
    };

    QSaveFile script(Workspace::FilePath(Workspace::BatchName));
    if (!script.open(QIODevice::WriteOnly) || script.write(ConversionScript()) < 0 || !script.commit())
        return failWithMarker(QStringLiteral("Cannot write %1: %2").arg(script.fileName(), script.errorString()));

    m_expectedSize = std::max<qint64>(FileSizeOf(request.Input), 0) * (request.SameQuality ? 4 : 1);

    const QString converter = Workspace::FilePath(Workspace::ConverterName);
    if (!QFileInfo(converter).isExecutable())
        return failWithMarker(QStringLiteral("The converter %1 is missing.").arg(converter));
    // An earlier job's report and end must not pass for this one's.
    QFile::remove(Workspace::FilePath(Workspace::ProgressName));
    QFile::remove(Workspace::FilePath(Workspace::EndName));
    // A kind that copies the sound when it is already of its codec looks at
    // the input's first.
    const QString inputAudio =
        KindInfo(request.Kind).CopiedAudioCodec ? FirstAudioCodec(converter, request.Input) : QString();

    const QString messagesPath = Workspace::FilePath(Workspace::LogName);
    const int messages = ::open(QFile::encodeName(messagesPath).constData(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (messages < 0) {
        const int error = errno;
        return failWithMarker(QStringLiteral("Cannot write %1: %2").arg(messagesPath, ErrorText(error)));
    }

    ChildProcess::Options options;
    options.Program = QString::fromLatin1(kShell);
    m_temporary = TemporaryOutputName(m_output);
    if (m_temporary.isEmpty())
        return failWithMarker(QStringLiteral("Cannot write beside %1: no free temporary name").arg(m_output));
    options.Arguments << script.fileName() << m_temporary << m_output
                      << (request.ReplaceOutput ? QStringLiteral("replace") : QStringLiteral("keep"))
                      << QStringLiteral("./") + QString::fromLatin1(Workspace::ConverterName)
                      << ConversionArguments(request.Input, m_temporary, request.Kind, request.SameQuality, false,
                                             inputAudio);
    options.WorkingFolder = Workspace::Folder();
    options.StandardInput = marker;
    options.StandardError = messages;
    const int error = m_process.Start(options);
    ::close(messages);
    if (error != 0)
        return failWithMarker(QStringLiteral("Cannot run %1: %2").arg(QString::fromLatin1(kShell), ErrorText(error)));
    ::close(marker);
    return true;
}

bool ConversionJob::FailLaunch(const QString &reason, bool markerMade)
{
    // Nothing runs, so nothing is to be waited for; a marker held by an
    // earlier run's job is that job's.
    if (markerMade)
        QFile::remove(Workspace::FilePath(Workspace::MarkerName));
    m_errorLines = QStringList{reason};
    return false;
}

ConversionJob::State ConversionJob::Poll()
{
    if (!IsRunning())
        return State::Idle;
    const std::optional<int> status = m_process.WaitForEnd();
    if (!status) {
        UpdateProgress();
        return State::Running;
    }
    if (*status < 0) {
        // Reaped elsewhere, its status lost: whether the script reached its
        // end is all the marker can tell.
        return Finish(!QFileInfo::exists(Workspace::FilePath(Workspace::MarkerName)), {});
    }
    if (WIFSIGNALED(*status))
        return Finish(false, QStringLiteral("The converter was ended by signal %1.").arg(WTERMSIG(*status)));
    const int code = WEXITSTATUS(*status);
    return Finish(code == 0, QStringLiteral("The converter ended with status %1.").arg(code));
}

ConversionJob::State ConversionJob::Finish(bool exitedWell, const QString &statusLine)
{
    if (exitedWell && FileSizeOf(m_output) > 0) {
        m_progress = 1000;
        return State::Completed;
    }
    const QByteArray messages = ReadPart(Workspace::FilePath(Workspace::LogName), kMessagesTail, true);
    // A full disk is said as such, not by the converter's last statistics.
    if (messages.contains("No space left on device")) {
        m_errorLines = QStringList{QStringLiteral("Cannot write %1: no space left on device").arg(m_output)};
        return State::Failed;
    }
    m_errorLines = LastErrorLines(messages);
    // The converter names the file it writes: the user knows it by the
    // output's name.
    for (QString &line : m_errorLines)
        line.replace(m_temporary, m_output);
    if (m_errorLines.isEmpty() && !exitedWell && !statusLine.isEmpty())
        m_errorLines << statusLine;
    return State::Failed;
}

void ConversionJob::UpdateProgress()
{
    if (!m_durationSettled) {
        const QByteArray banner = ReadPart(Workspace::FilePath(Workspace::LogName), kBannerLimit, false);
        m_durationUs = InputDurationUs(banner);
        m_durationSettled = m_durationUs || InputDescribed(banner) || banner.size() >= kBannerLimit;
    }
    m_report.Update();
    if (const std::optional<qint64> out = m_report.OutTimeUs())
        m_pace.Sample(m_clock.NowNs(), *out);
    m_progress = ProgressPermille(m_durationUs, m_report.OutTimeUs(), FileSizeOf(m_temporary), m_expectedSize);
}

void ConversionJob::Stop()
{
    if (!IsRunning())
        return;
    // The script and the converter share the group the script leads.
    m_process.Kill();
    // The converter is killed with the script but may take a moment to go;
    // until it has let go of the marker, the next job would have to wait for
    // it as for a stranger's. A killed process goes at once as a rule: the
    // wait is short, and bounded.
    for (int i = 0; i < 200 && Workspace::MarkerHeld(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QFile::remove(Workspace::FilePath(Workspace::BatchName));
}

}  // namespace kavio
