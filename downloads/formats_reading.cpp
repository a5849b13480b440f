/*
 * Reads a page with yt-dlp on a worker thread, fetches the thumbnail it names, and posts both back
 * to the object's thread as Done. Each Start makes a Run, whose stop flag is shared by the object,
 * the worker and the posted call. Cancel raises that flag and joins the worker, so at most one
 * worker exists at a time.
 */
#include "downloads/formats_reading.h"

#include "transfer/transfer.h"

#include <QMetaObject>
#include <QPointer>

namespace kavio {

namespace {

constexpr std::int64_t kLargestThumbnail = 4 * 1024 * 1024;

// Ignores the transfer's progress and serves only to pass on the stop flag. It holds a reference,
// so the Run must outlive it; the worker's shared pointer sees to that.
class QuietSink final : public FetchSink {
public:
    explicit QuietSink(const std::atomic<bool> &stop) : m_stop(stop) {}
    void Started(std::int64_t, std::int64_t) override {}
    void Received(std::int64_t) override {}
    void Progress(std::int64_t, std::int64_t) override {}
    StopRequest Stop() const override { return m_stop ? StopRequest::Now : StopRequest::None; }

private:
    const std::atomic<bool> &m_stop;
};

}  // namespace

// One flag per reading: clearing a shared one for the next Start could revive a result already
// cancelled.
struct FormatsReading::Run {
    std::atomic<bool> stop{false};
};

FormatsReading::FormatsReading(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<kavio::YtdlpReading>("kavio::YtdlpReading");
}

FormatsReading::~FormatsReading()
{
    Cancel();
}

void FormatsReading::Cancel()
{
    // The flag is raised before the join, which blocks the caller until the worker returns;
    // without it the wait would last for the whole reading.
    if (m_run)
        m_run->stop = true;
    if (m_thread.joinable())
        m_thread.join();
    m_run.reset();
    m_running = false;
}

void FormatsReading::Start(const QString &url, const YtdlpSetup &setup)
{
    // Also joins a worker that finished by itself. Assigning to a std::thread that is still
    // joinable would terminate the program.
    Cancel();
    m_run = std::make_shared<Run>();
    m_running = true;
    QPointer<FormatsReading> self(this);
    m_thread = std::thread([self, run = m_run, url, setup = YtdlpSetup(setup)]() mutable {
        const YtdlpCopy copy = setup.TakeCopy ? setup.TakeCopy() : YtdlpCopy{};
        if (setup.TakeCopy)
            setup = WithCopy(setup, copy);
        YtdlpReading reading = ReadWithYtdlp(url, setup, [&run] { return run->stop.load(); });
        QByteArray thumbnail;
        // The thumbnail is optional: when its transfer does not complete, the bytes stay empty and
        // the reading is still delivered.
        if (reading.Result == YtdlpReading::Outcome::Read && !reading.Answer.Thumbnail.isEmpty() && !run->stop) {
            FetchOptions options;
            options.Url = reading.Answer.Thumbnail;
            options.MaxPageBytes = kLargestThumbnail;
            options.StallTimeoutSeconds = 15;
            QuietSink sink(run->stop);
            const FetchResult result = Transfer::Run(options, sink);
            if (result.Outcome == FetchOutcome::Completed)
                thumbnail = result.Text;
        }
        // self can be used from this thread because the destructor joins it before the object
        // goes.
        if (run->stop)
            return;
        // Handed over on the window's thread, unless a later Start or the
        // end came first.
        QMetaObject::invokeMethod(
            self.data(),
            [self, run, reading = std::move(reading), thumbnail] {
                // A result may already be queued when Cancel or a new Start runs. Its own Run then
                // has stop set, so it is dropped and leaves the newer reading's m_running alone.
                if (!self || run->stop || self->m_run != run)
                    return;
                // Cleared before the signal, so a handler that calls Start again keeps the true
                // that Start sets.
                self->m_running = false;
                emit self->Done(reading, thumbnail);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace kavio
