#pragma once

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <cstdint>
#include <memory>

namespace kavio {

class TDownloadThread;

// The HTTP side of one worker: one libcurl easy handle, reused for every
// fetch of the run, driven through a multi handle so that a stop request can
// wake the transfer at once even while the server sends nothing. Bytes go
// through one write buffer allocated once; progress reaches the item's
// atomics on every read and the worker's OnProgress at most every 50 ms.
class HttpTransfer {
public:
    explicit HttpTransfer(TDownloadThread &owner);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer &) = delete;
    HttpTransfer &operator=(const HttpTransfer &) = delete;

    bool Fetch(const QString &fileName, const QString &url);

    // Interrupts a wait for data; safe from any thread.
    void Wake();

private:
    enum class Failure { None, ServerError, FileError, PageTooLarge };
    enum class Moment { Read, EndOfData, Closing };

    static std::size_t HeaderCallback(char *data, std::size_t size, std::size_t count, void *self);
    static std::size_t WriteCallback(char *data, std::size_t size, std::size_t count, void *self);

    void ConfigureHandle(const QByteArray &url);
    bool RunTransfer(CURLcode &result);
    bool OpenResponse();
    bool Accept(const char *data, std::size_t size);
    bool Flush();
    bool CloseFile();
    void ReportProgress(Moment moment);
    bool IsFollowedRedirect() const;
    bool ShouldStop() const;

    TDownloadThread &m_owner;
    CURL *m_easy = nullptr;
    CURLM *m_multi = nullptr;
    curl_slist *m_headers = nullptr;

    std::unique_ptr<char[]> m_buffer;
    std::size_t m_buffered = 0;

    // State of the fetch under way.
    QString m_url;
    QByteArray m_fileName;
    bool m_isPage = false;
    bool m_opened = false;
    bool m_stopped = false;
    bool m_responseHasLocation = false;
    int m_fd = -1;
    Failure m_failure = Failure::None;
    int m_httpStatus = 0;
    std::int64_t m_total = 0;
    bool m_lengthKnown = false;
    std::int64_t m_received = 0;
    std::int64_t m_reportedReceived = 0;
    std::int64_t m_lastReportNs = 0;
};

// Makes a text address into the bytes libcurl takes: spaces, control
// characters and anything outside ASCII are percent-encoded (as UTF-8).
QByteArray EncodeUrlForTransfer(const QString &url);

}  // namespace kavio
