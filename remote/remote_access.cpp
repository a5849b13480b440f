/*
 * Decides who may use the remote: LogIn checks a password and opens a session, TokenOf finds the
 * session for a cookie on later requests, and LogOut or a changed password ends it. Wrong
 * passwords are counted per sender in m_failures, which LogIn consults before it looks at the
 * password.
 */
#include "remote/remote_access.h"

#include "remote/remote_password.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>

namespace kavio {

namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;

}  // namespace

bool SameSecret(const QByteArray &a, const QByteArray &b)
{
    // Two empty values do not match, so a missing secret never passes for a right one.
    if (a.size() != b.size() || a.isEmpty())
        return false;
    // Differences are gathered over the whole length, so the time taken does not tell where the
    // first one is.
    unsigned char differ = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

QByteArray RemoteAccess::Random(int bytes)
{
    QByteArray random(bytes, Qt::Uninitialized);
    // Filled in words of four bytes, so the count must be a multiple of 4: 32 bytes are 8 words
    // and give 43 characters of text.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), bytes / 4);
    return random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray RemoteAccess::KeyOf(const QByteArray &cookie)
{
    // The table is keyed by the hash, so what it holds cannot be sent back as a cookie.
    return QCryptographicHash::hash(cookie, QCryptographicHash::Sha256);
}

void RemoteAccess::SetPasswordHash(const QString &hash)
{
    if (hash == m_hash)
        return;
    m_hash = hash;
    m_sessions.clear();
}

RemoteAccess::LogInResult RemoteAccess::LogIn(const QString &password, const QString &from)
{
    LogInResult result;
    const std::int64_t now = m_clock.NowNs();
    // While shut out, even the right password is refused, and the try is not counted.
    if (const auto failures = m_failures.constFind(from); failures != m_failures.cend() && failures->ShutUntilNs > now) {
        result.What = LogInResult::ShutOut;
        result.FailuresInARow = failures->InARow;
        // Rounded up, so 1.2 seconds left are told as 2.
        result.RetryAfterSeconds = int((failures->ShutUntilNs - now + kSecondNs - 1) / kSecondNs);
        return result;
    }
    if (m_hash.isEmpty()) {
        result.What = LogInResult::NoPassword;
        return result;
    }
    if (!PasswordMatches(password, m_hash)) {
        CountFailure(from, result);
        return result;
    }
    m_failures.remove(from);
    if (m_sessions.size() >= MostSessions)
        DropOldestSession();
    result.What = LogInResult::LoggedIn;
    result.Cookie = Random(32);
    result.Token = Random(32);
    m_sessions.insert(KeyOf(result.Cookie), {result.Token, now});
    return result;
}

void RemoteAccess::CountFailure(const QString &from, LogInResult &result)
{
    // A flood from many addresses must not grow the table without end: the
    // counts start again, which only makes the brake forget.
    if (!m_failures.contains(from) && m_failures.size() >= MostAddressesCounted)
        m_failures.clear();
    Failures &failures = m_failures[from];
    ++failures.InARow;
    result.What = LogInResult::WrongPassword;
    result.FailuresInARow = failures.InARow;
    const int over = failures.InARow - FreeFailures;
    if (over <= 0)
        return;
    // The wait doubles with each failure past the free ones: 1, 2, 4 seconds, up to the longest.
    // Capping the shift at 16 keeps it from overflowing.
    const int seconds = std::min(LongestShutOutSeconds, 1 << std::min(over - 1, 16));
    failures.ShutUntilNs = m_clock.NowNs() + seconds * kSecondNs;
    result.RetryAfterSeconds = seconds;
}

QByteArray RemoteAccess::TokenOf(const QByteArray &cookie)
{
    if (cookie.isEmpty())
        return {};
    const auto session = m_sessions.find(KeyOf(cookie));
    if (session == m_sessions.end())
        return {};
    const std::int64_t now = m_clock.NowNs();
    // Idle time counts from the last use, which is renewed below, not from the login.
    if (now - session->LastUseNs > IdleSessionNs) {
        m_sessions.erase(session);
        return {};
    }
    session->LastUseNs = now;
    return session->Token;
}

void RemoteAccess::LogOut(const QByteArray &cookie)
{
    m_sessions.remove(KeyOf(cookie));
}

void RemoteAccess::DropOldestSession()
{
    // The session unused for longest goes, not the one opened first.
    const auto oldest = std::min_element(m_sessions.begin(), m_sessions.end(), [](const Session &a, const Session &b) {
        return a.LastUseNs < b.LastUseNs;
    });
    if (oldest != m_sessions.end())
        m_sessions.erase(oldest);
}

}  // namespace kavio
