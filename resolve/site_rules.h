#pragma once

#include "resolve/rule_context.h"
#include "resolve/rule_hosts.h"

namespace kavio {

// Resolves the download's page address by the rule of its site (the site
// table names it) and names the video for the download to fetch into its
// file; the hosts are those behind the addresses the rules build. Runs on
// the thread the download gives it, which may wait for the pages.
void RunSiteRule(RuleContext &download, const RuleHosts &hosts = {});

}  // namespace kavio
