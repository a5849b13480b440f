#pragma once

// The old place of the header, while the tests still name it.
#include "streams/stream_playlist.h"
