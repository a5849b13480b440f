#pragma once

// The old place of the header, while the tests still name it.
#include "transfer/speed_limit.h"
