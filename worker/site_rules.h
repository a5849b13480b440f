#pragma once

#include "worker/rule_hosts.h"

namespace kavio {

class TDownloadThread;

// Resolves the worker's PageUrl by the rule of its site and fetches the video
// into its FileName. Runs on the worker's thread.
void RunSiteRule(TDownloadThread &worker);

// The same with other hosts behind the addresses the rules build.
void RunSiteRule(TDownloadThread &worker, const RuleHosts &hosts);

}  // namespace kavio
