#pragma once

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <cstdint>

namespace kavio {

// What the fetches over HTTP share in reading libcurl and the answers it
// brings: the plain words of a failure and the headers that say which part
// of a file an answer is.

// libcurl's one set-up for the process; its result, CURLE_OK when it is ready.
CURLcode InitialiseCurl();

// What libcurl knew of the transfer when it failed, to tell failures that
// share a code apart.
struct FailureFacts {
    bool requestSent = false;  // a connection was made and the request went out
    long lastStatus = 0;       // of the last answer, a redirect included
    bool opened = false;       // the answer was taken
    long systemError = 0;      // errno of the last failed system call
    long proxyStatus = 0;      // the proxy's answer to CONNECT, when it refused the tunnel
};

// What a libcurl failure means, in plain words.
QString CauseOf(CURLcode code, const FailureFacts &facts);

// Whether libcurl can undo every coding an answer names; empty when it
// can, else the first coding it cannot.
QByteArray UndecodableCoding(const QByteArray &header);

// "bytes FIRST-LAST/LENGTH" of a partial answer; LENGTH may be "*" (-1).
struct ContentRange {
    std::int64_t First = -1;
    std::int64_t Last = -1;
    std::int64_t Length = -1;
    bool Valid() const { return First >= 0 && Last >= First && (Length < 0 || Last < Length); }
};

ContentRange ParseContentRange(const QByteArray &header);

// What names an answer for a later If-Range: its strong ETag, else its
// Last-Modified (empty when it has neither).
QByteArray ValidatorOf(const QByteArray &etag, const QByteArray &lastModified);

// The file name a Content-Disposition header gives (filename*= in UTF-8 or
// Latin-1 before filename=), as the last part of whatever path it names;
// empty when it gives none, or one that is only dots or holds a control
// character. The name is the server's: whoever uses it still makes it a
// file name of its own.
QString DispositionFileName(const QByteArray &header);

// The headers of the answer under way that tell what file it is, which
// part of it, and how it comes; a status line begins the next answer's.
struct AnswerHeaders {
    QByteArray ETag;
    QByteArray LastModified;
    QByteArray ContentRange;
    QByteArray ContentEncoding;  // every coding named, in order, comma-separated
    QByteArray AcceptRanges;     // in lower case
    QByteArray ContentDisposition;
    bool HasLocation = false;

    // One header line as libcurl hands it over.
    void Take(const QByteArray &line);
    QByteArray Validator() const { return ValidatorOf(ETag, LastModified); }
    // A coding other than identity is named: the bytes are not the file's as they stand.
    bool Encoded() const;
};

}  // namespace kavio
