#pragma once

// The old place of the header, while the tests still name it.
#include "session/download_job.h"
