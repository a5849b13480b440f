#pragma once

namespace kavio {

class TDownloadThread;

// Resolves the worker's PageUrl by the rule of its site and fetches the video
// into its FileName. Runs on the worker's thread.
void RunSiteRule(TDownloadThread &worker);

}  // namespace kavio
