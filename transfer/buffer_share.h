#pragma once

#include "transfer/speed_limit.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace kavio {

// The buffers of all the transfers that run at once share a budget: one
// transfer alone reads and writes in large blocks, which keeps it as fast as
// the disk and the network allow; a thousand at once take a thousandth each,
// never less than blocks that still keep a transfer going well. Each
// transfer counts itself in while it lives, and so does each download from
// its start: a thousand downloads started at once share from their first
// transfer on, not once the last has begun.
class BufferShare {
public:
    BufferShare() { s_running.fetch_add(1, std::memory_order_relaxed); }
    ~BufferShare() { s_running.fetch_sub(1, std::memory_order_relaxed); }
    BufferShare(const BufferShare &) = delete;
    BufferShare &operator=(const BufferShare &) = delete;

    // A download's count, held while it lives.
    class Download {
    public:
        Download() { s_downloads.fetch_add(1, std::memory_order_relaxed); }
        ~Download() { s_downloads.fetch_sub(1, std::memory_order_relaxed); }
        Download(const Download &) = delete;
        Download &operator=(const Download &) = delete;
    };

    // The blocks an answer's bytes are written in.
    static std::size_t WriteBlockBytes() { return Portion(64 * kMiB, 64 * kKiB, 1 * kMiB); }
    // The blocks of a part of a file in parts: such a file is long, and few
    // of them run at once.
    static constexpr std::size_t PartBlockBytes = 1024 * 1024;
    // libcurl's receive buffer, its largest single read: 512 KiB at most.
    static long ReceiveBufferBytes()
    {
        const std::size_t portion = Portion(32 * kMiB, 16 * kKiB, 512 * kKiB);
        // Under a speed limit, reads of a sixteenth of a second's bytes
        // keep the pace even.
        const auto rate = std::size_t(SpeedLimit::Total().BytesPerSecond());
        return long(rate > 0 ? std::min(portion, std::max(16 * kKiB, rate / 16)) : portion);
    }

private:
    static constexpr std::size_t kKiB = 1024;
    static constexpr std::size_t kMiB = 1024 * 1024;

    static std::size_t Portion(std::size_t budget, std::size_t least, std::size_t most)
    {
        const auto running = std::size_t(std::max(
            {1, s_running.load(std::memory_order_relaxed), s_downloads.load(std::memory_order_relaxed)}));
        return std::clamp(budget / running, least, most);
    }

    static inline std::atomic<int> s_running{0};
    static inline std::atomic<int> s_downloads{0};
};

}  // namespace kavio
