#pragma once

#include "core/download_item.h"
#include "core/download_result.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kavio {

// What a site rule may do, given by the download that runs it: read pages,
// name the video's address, its file and its kind, and report a failure.
// The rule never reaches the network by itself: every page it reads and
// every video it names goes through here, so that how bytes arrive stays
// the download's business.
class RuleContext {
public:
    virtual ~RuleContext() = default;

    // The page address the rule resolves; a relay page sends it on.
    virtual QString PageUrl() const = 0;
    virtual void SetPageUrl(const QString &url) = 0;
    // The file the video goes to; a rule may give it another extension.
    virtual QString FileName() const = 0;
    virtual void SetFileName(const QString &fileName) = 0;
    // The kind of the video the rule found.
    virtual void SetFormat(VideoFormat format) = 0;

    // The page at url, read in memory: its bytes, or nullopt when it could
    // not be read (reported already) or was the video itself (TookDirectVideo).
    virtual std::optional<QByteArray> FetchPage(const QString &url) = 0;
    // A page read of this rule found the video itself, which the download
    // fetches: the rule has nothing left to do.
    virtual bool TookDirectVideo() const = 0;
    // Where the last page came from, after redirects; empty when none did.
    virtual QString FinalUrl() const = 0;

    // The video at url, fetched into FileName once the rule is over.
    virtual void FetchVideo(const QString &url) = 0;
    // The HLS or DASH stream of a playlist address, copied into FileName.
    virtual void FetchStream(const QString &url) = 0;

    // The rule failed for this reason.
    virtual void Report(DownloadResult code) = 0;
};

}  // namespace kavio
