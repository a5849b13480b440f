#pragma once

#include "transfer/fetch.h"

#include <QByteArray>

#include <cstdint>
#include <functional>

namespace kavio {

// One address fetched whole, into its file or into memory, however often
// its answer breaks off: the answers of HttpTransfer one after the other,
// as the states of one transfer rather than steps of whoever asked for it.
//
//   Asking     the first answer; one to a request for a part of an earlier
//              file that proves nothing (the file changed on the server)
//              is followed at once by a request for the whole
//   Waiting    the answer was cut (dropped, shorter than announced, or
//              stalled): the retry policy's wait, timed on the fetch's
//              clock, which a stop ends at once
//   Resuming   asked again: by range from what the file holds (its plan's
//              ranges, else its unbroken beginning), with If-Range, where
//              the first answer named both a validator and its length; one
//              that does not prove it goes on there starts the file again
//              from its first byte, as does a whole answer
//   Over       whole, stopped, a failure another attempt would only meet
//              again, or the attempts spent (then cut short, for the reason
//              it was cut first)
//
// The sink hears of one transfer: a start (told again by each answer),
// the counts, and whether it waits to be taken up again. An answer read as
// a page that shows itself a video goes on as the video's transfer into
// the file FetchOptions::AsVideoFile names, and its cuts are a file's.
class Transfer {
public:
    using Done = std::function<void(FetchResult)>;

    // Starts the transfer and returns: done gets the result of the whole on
    // the engine's thread (or here, when it could not start). The sink, and
    // a sink a page's video names, must live until then.
    static void Start(FetchOptions options, FetchSink &sink, Done done);
    // The same, waiting for the result; any thread but the engine's.
    static FetchResult Run(FetchOptions options, FetchSink &sink);

    // Has the options take up the file an earlier transfer left under
    // options.FileName, whose answer was named by validator and was total
    // bytes long: from the ranges its plan beside it lists, else from its
    // unbroken beginning. False, the options as they were, when the file
    // holds nothing that could be taken up.
    static bool TakeUp(FetchOptions &options, const QByteArray &validator, std::int64_t total);

private:
    class Steps;
};

}  // namespace kavio
