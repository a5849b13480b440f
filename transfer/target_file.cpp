#include "transfer/target_file.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavio {

namespace {

// Read as well as written: what the file starts with is looked at when the
// download ends.
constexpr int kOpenFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
// How many numbered names a download tries before it gives up.
constexpr int kMostNumbers = 10'000;

TargetFile Failed(const QString &fileName, int error)
{
    TargetFile file;
    file.FileName = fileName;
    file.Error = error;
    return file;
}

// A FIFO or a device would block an open for writing until someone reads;
// the open must not wait, the writes after it may.
int OpenWithoutWaiting(const QByteArray &name, int flags, mode_t mode = 0)
{
    const int fd = ::open(name.constData(), flags | O_NONBLOCK, mode);
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

TargetFile MakeNew(const QString &fileName)
{
    const int fd = OpenWithoutWaiting(QFile::encodeName(fileName), kOpenFlags | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return Failed(fileName, errno);
    TargetFile file;
    file.Fd = fd;
    file.FileName = fileName;
    file.Made = true;
    return file;
}

// The name's present holder goes, then the file is made anew: a link is
// removed rather than followed, and a file with a second name keeps its
// bytes under that other name.
TargetFile MakeInstead(const QString &fileName)
{
    if (::unlink(QFile::encodeName(fileName).constData()) != 0 && errno != ENOENT)
        return Failed(fileName, errno);
    TargetFile file = MakeNew(fileName);
    file.Made = false;
    return file;
}

TargetFile Replace(const QString &fileName)
{
    const QByteArray name = QFile::encodeName(fileName);
    const int fd = OpenWithoutWaiting(name, kOpenFlags);
    if (fd < 0) {
        switch (errno) {
        case ENOENT: return MakeNew(fileName);
        // A link (O_NOFOLLOW), or a file the owner may not write but may replace.
        case ELOOP:
        case EACCES: return MakeInstead(fileName);
        default: return Failed(fileName, errno);
        }
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return Failed(fileName, error);
    }
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
        ::close(fd);
        return MakeInstead(fileName);
    }
    // Something other than a file (a device) is written as it is.
    if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return Failed(fileName, error);
    }
    TargetFile file;
    file.Fd = fd;
    file.FileName = fileName;
    return file;
}

TargetFile TakeFreeName(const QString &fileName)
{
    for (int n = 1; n <= kMostNumbers; ++n) {
        TargetFile file = MakeNew(n == 1 ? fileName : NumberedFileName(fileName, n));
        if (file.Error != EEXIST)
            return file;
    }
    return Failed(fileName, EEXIST);
}

}  // namespace

TargetFile MakeTargetFile(const QString &fileName, ExistingFileRule creation)
{
    switch (creation) {
    case ExistingFileRule::Refuse: return MakeNew(fileName);
    case ExistingFileRule::TakeFreeName: return TakeFreeName(fileName);
    case ExistingFileRule::Replace: break;
    }
    return Replace(fileName);
}

TargetFile OpenTargetFile(const QString &fileName)
{
    const int fd = OpenWithoutWaiting(QFile::encodeName(fileName), kOpenFlags);
    if (fd < 0)
        return Failed(fileName, errno);
    TargetFile file;
    file.Fd = fd;
    file.FileName = fileName;
    return file;
}

QString NumberedFileName(const QString &fileName, int n)
{
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString number = QStringLiteral(" (%1)").arg(n);
    if (dot > slash + 1)
        return fileName.left(dot) + number + fileName.mid(dot);
    return fileName + number;
}

}  // namespace kavio
