#pragma once

// The old place of the header, while the tests still name it.
#include "resolve/page_media_search.h"
