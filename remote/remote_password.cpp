/*
 * Makes and checks the text form of password hashes, and makes one from a password file.
 * HashPassword draws a salt and derives the hash; PasswordMatches parses a stored text, derives
 * again with the salt and rounds found in it, and compares the two. IsPasswordHash runs the same
 * parser but derives nothing. HashOfPasswordFile checks a file's kind, owner and mode before it
 * hands the first line to HashPassword.
 */
#include "remote/remote_password.h"

#include "core/kavio_error.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavio {

namespace {

constexpr char kScheme[] = "pbkdf2-sha256";
// Rounds of a new hash: some tens of milliseconds a log-in, which a person
// does not notice and a guesser pays for every guess.
constexpr int kRounds = 60'000;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// A stored hash asking for more would hold the server up at each log-in.
constexpr int kMostRounds = 10'000'000;

QByteArray Derive(const QString &password, const QByteArray &salt, int rounds)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, rounds,
                                              kHashBytes);
}

struct Parsed {
    int Rounds = 0;
    QByteArray Salt;
    QByteArray Hash;
};

bool Parse(const QString &stored, Parsed &parsed)
{
    // Base64 has no '$', so a well-formed text splits into exactly four parts.
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String(kScheme))
        return false;
    bool number = false;
    parsed.Rounds = parts[1].toInt(&number);
    const auto salt = QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto hash = QByteArray::fromBase64Encoding(parts[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // A salt may be shorter than the 16 bytes of a new one, down to 8, but the hash must have the
    // 32 bytes that Derive gives.
    if (!number || parsed.Rounds < 1 || parsed.Rounds > kMostRounds || !salt || !hash ||
        salt.decoded.size() < 8 || hash.decoded.size() != kHashBytes)
        return false;
    parsed.Salt = salt.decoded;
    parsed.Hash = hash.decoded;
    return true;
}

// Compares in a time that does not tell how much of a guess was right.
bool SameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char differ = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

}  // namespace

QString HashPassword(const QString &password)
{
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    // fillRange counts in 32-bit words: 16 bytes are 4 words, so the whole uninitialized salt is
    // overwritten.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), kSaltBytes / 4);
    return QStringLiteral("%1$%2$%3$%4")
        .arg(QLatin1String(kScheme))
        .arg(kRounds)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(Derive(password, salt, kRounds).toBase64()));
}

bool IsPasswordHash(const QString &stored)
{
    Parsed parsed;
    return Parse(stored, parsed);
}

bool PasswordMatches(const QString &password, const QString &stored)
{
    Parsed parsed;
    // The stored rounds are used, not kRounds, so hashes made with another count still match. A
    // text that does not parse costs no derivation.
    return Parse(stored, parsed) && SameBytes(Derive(password, parsed.Salt, parsed.Rounds), parsed.Hash);
}

QString HashOfPasswordFile(const QString &path)
{
    const QByteArray local = QFile::encodeName(path);
    // lstat looks at a symbolic link itself, so a link fails the plain-file check below even when
    // it points to a plain file.
    struct stat status {};
    if (::lstat(local.constData(), &status) != 0)
        throw KavioError(QStringLiteral("The password file \"%1\" cannot be read: %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    if (!S_ISREG(status.st_mode))
        throw KavioError(QStringLiteral("The password file \"%1\" is not a plain file.").arg(path));
    if (status.st_uid != ::geteuid())
        throw KavioError(QStringLiteral("The password file \"%1\" is not yours.").arg(path));
    // One bit for group or others is enough to refuse: 0640 and 0604 fail, 0600 and 0400 pass.
    if (status.st_mode & (S_IRWXG | S_IRWXO))
        throw KavioError(QStringLiteral("The password file \"%1\" may be read or written by others; make it "
                                        "yours alone (chmod 600).").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KavioError(QStringLiteral("The password file \"%1\" cannot be read: %2").arg(path, file.errorString()));
    QByteArray line = file.readLine(4096);
    // Strips either ending, so "abc\r\n" gives "abc"; blanks stay, as part of the password.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        throw KavioError(QStringLiteral("The password file \"%1\" holds no password in its first line.").arg(path));
    QString password = QString::fromUtf8(line);
    const QString hash = HashPassword(password);
    // The password itself is not kept a moment longer than its hash needs.
    password.fill(QLatin1Char(' '));
    line.fill(' ');
    return hash;
}

}  // namespace kavio
