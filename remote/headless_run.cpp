/*
 * Runs the program without a window: it reads the command line, claims the single instance,
 * settles password and address, then builds the session with its list, history and conversions and
 * lets the remote drive it from the event loop. Parsing comes before the Qt application object, so
 * a start that is not headless goes on untouched. Headless holds the pieces: its constructor only
 * makes them, Open loads and connects them, and StartRemote must come after that. Changes to the
 * list and session reach the saver by signals, and the destructor saves the list once more.
 */
#include "remote/headless_run.h"

#include "converter/conversion_queue.h"
#include "core/app_title.h"
#include "core/hand_off.h"
#include "core/kavio_error.h"
#include "core/single_instance.h"
#include "core/termination_signals.h"
#include "core/workspace.h"
#include "downloads/download_list_model.h"
#include "downloads/list_saver.h"
#include "downloads/list_store.h"
#include "downloads/new_items.h"
#include "history/download_history.h"
#include "remote/remote_front.h"
#include "remote/remote_password.h"
#include "session/download_session.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>

namespace kavio {

namespace {

constexpr char kUsage[] = "Usage: kavio --headless [--listen ADDR:PORT] [--password-file FILE]\n";

void Say(const QString &text)
{
    std::fprintf(stderr, "kavio: %s\n", qPrintable(text));
}

// ADDR:PORT, [IPV6]:PORT; nothing when it is neither.
std::optional<RemoteOptions> ListenOptions(const QString &text)
{
    // The scheme lets QUrl split host from port, brackets included: [::1]:8431 gives the host ::1
    // and the port 8431.
    const QUrl url(QStringLiteral("http://") + text);
    RemoteOptions options;
    if (!url.isValid() || url.port() < 1 || url.path() != QString() || !options.Address.setAddress(url.host()))
        return std::nullopt;
    options.Port = quint16(url.port());
    return options;
}

// The run's pieces, made in order and ended in the reverse order: the
// remote first, so nothing drives the session while it ends.
class Headless : public QObject {
public:
    Headless()
        : m_list(m_session), m_history(DownloadHistory::DefaultPath()), m_conversions(ConversionQueue::DefaultFile())
    {
    }

    ~Headless()
    {
        m_remote.reset();
        // Ended before the save, so the list is written as the ended downloads leave it.
        m_session.EndAll();
        // There is no saver when Open was not reached or LoadList gave up on the file; the list is
        // then not written.
        if (m_saver) {
            // An exception leaving a destructor would end the program, so a failed save is only
            // reported.
            try {
                m_saver->SaveNow();
            } catch (const KavioError &error) {
                Say(QString::fromStdString(error.what()));
            }
        }
        Workspace::Clean(m_conversions.IsRunning());
    }

    void Open()
    {
        // A failure here costs only the conversions: it is reported, and the list, session and
        // remote are still set up.
        try {
            Workspace::Create();
            Workspace::WriteConverter();
        } catch (const KavioError &error) {
            Say(QStringLiteral("conversions cannot run: ") + QString::fromStdString(error.what()));
        }
        LoadList();
        m_history.Load();
        if (!m_history.Problem().isEmpty())
            Say(QStringLiteral("the download history could not be read: ") + m_history.Problem());
        if (const QString problem = m_conversions.Load(); !problem.isEmpty())
            Say(problem);
        // The session gets its settings, history and conversion queue before the remote below
        // exists, so no remote request can start a download without them.
        m_session.FollowSettings(m_settings);
        m_session.OptionsInPlace().History = &m_history;
        m_session.ConvertInto(&m_conversions);
        connect(&m_session, &DownloadSession::ConversionRefused, this,
                [](const DownloadItemPtr &item, const QString &why, bool) {
                    Say(QStringLiteral("%1 is not converted: %2").arg(item->Name, why));
                });
        m_remote = std::make_unique<RemoteFront>(RemoteHome{&m_list, &m_settings, &m_history, &m_conversions});
    }

    void StartRemote(const RemoteOptions &options, const QString &hash) { m_remote->Start(options, hash); }
    quint16 Port() const { return m_remote->Server()->Port(); }
    const SettingValues &Values() const { return m_settings.Values(); }

    // The rows that waited for room when Kavio ended wait again.
    void StartKeptQueue()
    {
        // Collected first and started in one call, so the rows are not walked while starting them
        // changes the list.
        QList<int> rows;
        for (int row = 0; row < m_list.Count(); ++row) {
            if (m_list.Item(row)->Queued && !m_list.Item(row)->Downloading)
                rows << row;
        }
        if (!rows.isEmpty())
            m_session.StartRows(rows);
    }

    void AddHanded(const QStringList &addresses)
    {
        // New rows are taken to be those from the old count on: with 3 rows present and 2
        // addresses added, rows 3 and 4 are started.
        const int first = m_list.Count();
        ListLoader loader(m_list, addresses, m_settings.Values().DownloadsFolder);
        loader.AddAll();
        QList<int> rows;
        for (int row = first; row < m_list.Count(); ++row)
            rows << row;
        // This runs from a signal in the event loop, and Qt does not support exceptions passing
        // through that.
        try {
            if (!rows.isEmpty())
                m_session.StartRows(rows);
        } catch (const KavioError &error) {
            Say(QString::fromStdString(error.what()));
        }
    }

private:
    void LoadList()
    {
        const ListStore store(ListStore::DefaultPath());
        ListStore::Loaded loaded = store.Load();
        // Added before the connections below, so loading does not itself count as a change to
        // save.
        m_list.AddItems(loaded.Items);
        if (!loaded.Problem.isEmpty())
            Say(QStringLiteral("the download list could not be read: ") + loaded.Problem +
                (loaded.KeptAs.isEmpty() ? QString() : QStringLiteral(" (kept as %1)").arg(loaded.KeptAs)));
        // The file could not be read and no copy of it was kept: without a saver, this run does
        // not write over what may still be in it.
        if (!loaded.Problem.isEmpty() && loaded.KeptAs.isEmpty())
            return;
        m_saver = std::make_unique<ListSaver>(store, [this] { return ListStore::Take(m_list.Items()); },
                                              loaded.Problem.isEmpty() ? loaded.Bytes : QByteArray());
        // The saver is also the context object of the connections that use this bare pointer, so
        // they end when it does.
        ListSaver *saver = m_saver.get();
        const auto changed = [saver] { saver->Changed(); };
        connect(&m_list, &QAbstractItemModel::rowsInserted, saver, changed);
        connect(&m_list, &QAbstractItemModel::rowsRemoved, saver, changed);
        connect(&m_list, &QAbstractItemModel::dataChanged, saver, changed);
        // A start, a stop or an end may change no cell.
        connect(&m_session, &DownloadSession::Started, saver, changed);
        connect(&m_session, &DownloadSession::Stopped, saver, changed);
        connect(&m_session, &DownloadSession::JobGone, saver, changed);
        connect(saver, &ListSaver::SaveFailed, this, [](const QString &reason) {
            Say(QStringLiteral("the download list could not be saved: ") + reason);
        });
    }

    // The order matters: m_list is built from m_session, and members are destroyed last to first,
    // so the remote and the saver go before the list and session they work on.
    Settings m_settings;
    DownloadSession m_session;
    DownloadListModel m_list;
    DownloadHistory m_history;
    ConversionQueue m_conversions;
    std::unique_ptr<ListSaver> m_saver;
    std::unique_ptr<RemoteFront> m_remote;
};

}  // namespace

HeadlessLine ParseHeadlessLine(const QStringList &arguments)
{
    HeadlessLine line;
    // Looked for anywhere on the line. Without it the other arguments are not judged and Error
    // stays empty.
    line.Headless = arguments.contains(QStringLiteral("--headless"));
    if (!line.Headless)
        return line;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const bool valued = argument == QLatin1String("--listen") || argument == QLatin1String("--password-file");
        if (argument == QLatin1String("--headless"))
            continue;
        if (!valued) {
            line.Error = QStringLiteral("%1 is not an option of a headless run").arg(argument);
            return line;
        }
        // The next argument is the value whatever it looks like: "--listen --headless" takes
        // "--headless" as the address, which the check after the loop turns down. An option given
        // twice keeps its last value.
        if (i + 1 >= arguments.size() || arguments.at(i + 1).isEmpty()) {
            line.Error = argument + QStringLiteral(" needs a value");
            return line;
        }
        (argument == QLatin1String("--listen") ? line.Listen : line.PasswordFile) = arguments.at(++i);
    }
    if (!line.Listen.isEmpty() && !ListenOptions(line.Listen))
        line.Error = QStringLiteral("--listen takes ADDR:PORT (127.0.0.1:8431, [::1]:8431, 0.0.0.0:8431)");
    return line;
}

// Exit status 2 is a usage error, 1 a run that could not start or ended in an exception; otherwise
// it is the event loop's own.
std::optional<int> RunHeadlessIfAsked(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const HeadlessLine line = ParseHeadlessLine(arguments);
    if (!line.Headless)
        return std::nullopt;
    if (!line.Error.isEmpty()) {
        std::fprintf(stderr, "kavio: %s\n%s", qPrintable(line.Error), kUsage);
        return 2;
    }

    // Made only once the run is known to be headless: a process can hold just one application
    // object, and a window needs another kind.
    QCoreApplication app(argc, argv);
    // Qt derives per-application paths from these two names, so they are set before Headless asks
    // for its default files.
    app.setOrganizationName(QString::fromLatin1(OrganisationName));
    app.setApplicationName(QString::fromLatin1(ApplicationTitle));
    QuitOnTerminationSignals(&app);
    try {
        // Declared before run, so it is released after run's destructor has made the last save of
        // the list.
        SingleInstance instance;
        if (!instance.TryAcquire()) {
            Say(QStringLiteral("Kavio runs already for this user; a headless run needs the list to itself."));
            return 1;
        }
        Headless run;
        const SettingValues &values = run.Values();
        QString hash = values.RemotePasswordHash;
        if (!line.PasswordFile.isEmpty())
            hash = HashOfPasswordFile(line.PasswordFile);
        // Thrown before Open, so a run without a password loads no list, and its destructor has
        // none to save.
        if (!IsPasswordHash(hash))
            throw KavioError(QStringLiteral("the remote has no password: set one in Options (Remote) or give "
                                            "--password-file FILE"));
        QString why;
        const std::optional<RemoteOptions> options =
            line.Listen.isEmpty() ? RemoteOptionsOf(values, &why) : ListenOptions(line.Listen);
        if (!options)
            throw KavioError(why);
        // The certificate and key come from the settings even when the address was given by
        // --listen.
        RemoteOptions listen = *options;
        listen.CertificateFile = values.RemoteCertificate;
        listen.KeyFile = values.RemoteKey;

        // Declared after run and so destroyed before it: no addresses can be handed to a run that
        // is gone.
        HandOffServer handOff;
        try {
            handOff.Listen();
        } catch (const std::exception &error) {
            Say(QStringLiteral("addresses cannot be handed over: ") + QString::fromLocal8Bit(error.what()));
        }
        run.Open();
        run.StartRemote(listen, hash);
        QObject::connect(&handOff, &HandOffServer::AddressesHanded, &app,
                         [&run](const QStringList &addresses) { run.AddHanded(addresses); });
        // The line a service manager's log and a test wait for.
        std::fprintf(stderr, "kavio: remote listening on %s://%s:%u/\n", listen.CertificateFile.isEmpty() ? "http" : "https",
                     qPrintable(listen.Address.toString()), unsigned(run.Port()));
        std::fflush(stderr);
        run.StartKeptQueue();
        return app.exec();
    } catch (const std::exception &error) {
        Say(QString::fromLocal8Bit(error.what()));
        return 1;
    }
}

}  // namespace kavio
