#pragma once

#include "core/monotonic_clock.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>

namespace kavio {

// Who may use the remote: the log-in by the password, the sessions it
// opens, and the brake on guessing.
//
// A log-in opens a session named by a random cookie and gives it a random
// token; a request counts as the session's when it brings the cookie, and a
// changing one only when it also brings the token (which a page of another
// site cannot read, so it cannot make a browser change anything). Only a
// hash of each cookie is kept.
//
// Failed log-ins are counted by the address they came from: the first few
// are free, after them each one shuts that address out for twice as long as
// the one before (1 s, 2 s, 4 s ... up to 5 minutes), during which every
// log-in from there is refused unheard, the right password too. A log-in
// that succeeds clears the count. Time is read from the clock given.
class RemoteAccess {
public:
    explicit RemoteAccess(const Clock &clock = SteadyClock()) : m_clock(clock) {}

    // The stored hash (remote/remote_password.h); a change closes every
    // session. Empty: no log-in succeeds.
    void SetPasswordHash(const QString &hash);
    bool HasPassword() const { return !m_hash.isEmpty(); }

    struct LogInResult {
        enum What { LoggedIn, WrongPassword, ShutOut, NoPassword } What = WrongPassword;
        QByteArray Cookie;
        QByteArray Token;
        // ShutOut, and WrongPassword when it shut the address out: how
        // long until a log-in from there is heard again.
        int RetryAfterSeconds = 0;
        int FailuresInARow = 0;
    };
    LogInResult LogIn(const QString &password, const QString &from);

    // The token of the session the cookie names; empty when it names none
    // (unknown, closed, or unused too long). A use keeps it open.
    QByteArray TokenOf(const QByteArray &cookie);
    void LogOut(const QByteArray &cookie);
    int SessionCount() const { return int(m_sessions.size()); }

    // Failed log-ins that cost nothing; the ones after them shut out.
    static constexpr int FreeFailures = 3;
    static constexpr int LongestShutOutSeconds = 300;
    // A session unused this long is closed.
    static constexpr std::int64_t IdleSessionNs = 7LL * 24 * 3600 * 1'000'000'000;
    static constexpr int MostSessions = 64;
    static constexpr int MostAddressesCounted = 4096;

private:
    struct Session {
        QByteArray Token;
        std::int64_t LastUseNs = 0;
    };
    struct Failures {
        int InARow = 0;
        std::int64_t ShutUntilNs = 0;
    };
    static QByteArray Random(int bytes);
    static QByteArray KeyOf(const QByteArray &cookie);
    void DropOldestSession();
    void CountFailure(const QString &from, LogInResult &result);

    const Clock &m_clock;
    QString m_hash;
    QHash<QByteArray, Session> m_sessions;
    QHash<QString, Failures> m_failures;
};

// Compares two secrets in a time that does not tell how much of them agreed.
bool SameSecret(const QByteArray &a, const QByteArray &b);

}  // namespace kavio
