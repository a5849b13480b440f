#include "worker/site_rules.h"

#include "worker/download_thread.h"

namespace kavio {

void RunSiteRule(TDownloadThread &worker)
{
    // Until the site rules are in, every address is taken as the video itself.
    worker.FetchToFile(worker.FileName, worker.PageUrl);
}

}  // namespace kavio
