#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <list>
#include <memory>

class QSocketNotifier;

namespace kavio {

// Page addresses handed to the running Kavio: a later start of the program
// (`kavio URL...`) and the browser's host pass them over a Unix socket in a
// private folder of the run-time folder, so that only the same user reaches
// it; the running Kavio also checks each peer's user (SO_PEERCRED).
//
// On the wire a message is the line "KAVIO-HAND-OFF 1", one http or https
// address a line, and an empty line; the answer is one line, "OK" or
// "REFUSED " and the reason. No address at all asks only that the window be
// shown. Two kinds of line may come among the addresses: "play " and the
// absolute path of a local file to play (opened with Kavio from the file
// manager), and "activate " and the token the desktop gave the later start
// (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID), with which the running Kavio
// may take the focus. The line "from browser" before the addresses says
// that they are the browser extension's (for the words the window uses
// about them).

// What one hand-off carries.
struct HandOffMessage {
    QStringList Addresses;
    // Local files to play, each an absolute path.
    QStringList Files = {};
    QString ActivationToken = {};
    // Sent by the browser's host program.
    bool FromBrowser = false;
};

// The private folder of the socket, with a trailing separator; made (mode
// 0700) when missing. Throws KavioError when it is a link, not a folder or
// someone else's.
QString HandOffFolder();
QString HandOffSocketPath();

// The message for the addresses, or for all a hand-off carries.
QByteArray EncodeHandOff(const QStringList &addresses);
QByteArray EncodeHandOff(const HandOffMessage &message);

// Reads a message as it comes, a piece at a time, so that a long message
// costs its length once. Refusal says what is wrong with it; once refused
// or complete it takes nothing more.
class HandOffDecoder {
public:
    void Feed(QByteArrayView bytes);
    // The empty line that ends the message has come.
    bool Complete() const { return m_complete; }
    const QStringList &Addresses() const { return m_message.Addresses; }
    const HandOffMessage &Message() const { return m_message; }
    const QString &Refusal() const { return m_refusal; }

private:
    void TakeLine(QByteArrayView line);

    QByteArray m_pending;  // the line not yet ended
    bool m_header = false;
    bool m_complete = false;
    HandOffMessage m_message;
    QString m_refusal;
};

// True for an absolute http or https address with a host and no control
// character or space: the only addresses that are handed over.
bool IsHandOffAddress(const QString &text);
// True for a token of the desktop's: printable ASCII without spaces, at most
// 1024 characters.
bool IsActivationToken(const QString &text);

// The running Kavio's end of the socket. Each peer is read without ever
// blocking the thread: a message is at most MaxMessageBytes and must be
// complete within DeadlineMs, at most MaxPeers are read at once, and a peer
// of another user is closed unread.
class HandOffServer : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype MaxMessageBytes = 1024 * 1024;
    static constexpr int MaxPeers = 8;
    // How long a peer has for its whole message (tests shorten it).
    int DeadlineMs = 5000;

    explicit HandOffServer(QObject *parent = nullptr);
    ~HandOffServer() override;

    // Listens at the path (HandOffSocketPath() when empty), replacing a
    // socket left there by a run that ended; the caller holds the single
    // instance lock. Throws KavioError with the cause when it cannot.
    void Listen(const QString &path = {});

signals:
    // A peer handed these addresses over (none: show the window), from the
    // browser or from a later start. Emitted after the peer has its answer,
    // after ActivationHanded and before FilesHanded of the same message.
    void AddressesHanded(const QStringList &addresses, bool fromBrowser);
    // The message carried the desktop's token for the window's activation.
    void ActivationHanded(const QString &token);
    // The message asked for these local files to be played.
    void FilesHanded(const QStringList &files);

private:
    struct Peer;

    void Accept();
    void ReadPeer(Peer *peer);
    void EndPeer(Peer *peer, const QByteArray &answer);

    int m_fd = -1;
    QString m_path;
    QSocketNotifier *m_notifier = nullptr;
    std::list<std::unique_ptr<Peer>> m_peers;
};

// How a hand-off went.
// What a Kavio started with --from-browser writes on its standard output
// once its window has taken the addresses (or the running Kavio has), for
// the browser's host that started it to answer truly; its standard streams
// go to /dev/null then, so the host may end.
inline constexpr const char *BrowserStartTakenLine = "kavio: the addresses were taken\n";

struct HandOffResult {
    enum Outcome { Delivered, NotRunning, Refused };
    Outcome What = NotRunning;
    // Why it was refused, or why the running Kavio could not be reached.
    QString Reason;
};

// Hands the addresses to the running Kavio and waits for its answer, at
// most timeoutMs. NotRunning when nothing listens at the path
// (HandOffSocketPath() when empty), or it does not answer in time, or is
// another user's.
HandOffResult HandOffToRunning(const QStringList &addresses, int timeoutMs = 5000, const QString &path = {});
HandOffResult HandOffToRunning(const HandOffMessage &message, int timeoutMs = 5000, const QString &path = {});

}  // namespace kavio
