#pragma once

// The old place of the header, while the tests still name it.
#include "resolve/site_rules.h"
