#pragma once

// The old place of the header, while the tests still name it.
#include "resolve/direct_video.h"
