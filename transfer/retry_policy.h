#pragma once

namespace kavio {

// The one rule by which anything of a transfer that broke off is asked
// for again: a cut transfer taken up, a part of a file, a segment of a
// stream. After the first attempt come at most Attempts more, each after a
// wait twice as long as the one before, starting with FirstWaitMs; a stop
// ends a wait at once.
struct RetryPolicy {
    int Attempts = 5;
    int FirstWaitMs = 1000;

    // The wait before attempt `again` (1 for the first one after the first).
    int WaitMs(int again) const { return again <= 1 ? FirstWaitMs : FirstWaitMs << (again - 1); }
    bool MayTryAgain(int again) const { return again <= Attempts; }
};

}  // namespace kavio
