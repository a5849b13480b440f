/*
 * Follow keeps the clipboard handler in step with the setting, and ClipboardChanged turns a copied
 * address into a notification whose action adds it through DownloaderCommands.
 */
#include "app/clipboard_watch.h"

#include "downloads/dropped_links.h"
#include "downloads/forms/downloader_commands.h"
#include "platform/clipboard.h"
#include "platform/desktop_notifications.h"
#include "settings/settings.h"

#include <QPointer>

namespace kavio {

ClipboardWatch::ClipboardWatch(const Settings &settings, DownloaderCommands &commands, QObject *parent)
    : QObject(parent), m_settings(settings), m_commands(commands)
{
    connect(&m_settings, &Settings::changed, this, [this](Settings::Keys keys) {
        if (keys & Settings::WatchClipboard)
            Follow();
    });
    // The signal tells later changes only, so the present value is taken up here.
    Follow();
}

ClipboardWatch::~ClipboardWatch()
{
    // The handler captures this, so it must not outlive the object.
    if (m_watching)
        SystemClipboard().SetChangeHandler({});
}

void ClipboardWatch::Follow()
{
    const bool watch = m_settings.Values().WatchClipboard;
    if (watch == m_watching)
        return;
    m_watching = watch;
    // Only what is copied from now on is offered.
    m_offered.clear();
    SystemClipboard().SetChangeHandler(watch ? std::function<void()>([this] { ClipboardChanged(); })
                                             : std::function<void()>());
}

void ClipboardWatch::ClipboardChanged()
{
    if (!m_watching)
        return;
    const QString address = CopiedVideoAddress(SystemClipboard().Text());
    // Only the last offer is remembered: copying A, B, then A offers A again unless the list holds
    // it by then.
    if (address.isEmpty() || address == m_offered || m_commands.IsInList({}, address))
        return;
    m_offered = address;
    // The notification may be answered after this object is gone; the add then does nothing.
    QPointer<ClipboardWatch> self(this);
    const auto add = [self, address] {
        if (self)
            self->m_commands.AddOfferedAddress(address);
    };
    Notifications().Notify({QStringLiteral("Add to Kavio?"), address, {{QStringLiteral("Add"), add}}, add});
}

}  // namespace kavio
