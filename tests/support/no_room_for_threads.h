#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace kavio::test {

// While it lives, no new thread can start: the process may grow by only a
// few megabytes, less than a thread's stack. Small allocations still work.
// Nothing else makes a thread start fail on demand, and it fails the same
// way for root. Under ThreadSanitizer, which cannot live with it, Active()
// is false and the limit is left alone.
class NoRoomForThreads {
public:
    NoRoomForThreads()
    {
#if defined(__SANITIZE_THREAD__)
        return;
#endif
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        if (!(statm >> pages) || getrlimit(RLIMIT_AS, &m_previous) != 0)
            return;
        rlimit tight = m_previous;
        tight.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + kHeadroom;
        m_active = setrlimit(RLIMIT_AS, &tight) == 0;
    }
    ~NoRoomForThreads()
    {
        if (m_active)
            setrlimit(RLIMIT_AS, &m_previous);
    }
    NoRoomForThreads(const NoRoomForThreads &) = delete;
    NoRoomForThreads &operator=(const NoRoomForThreads &) = delete;

    bool Active() const { return m_active; }

private:
    static constexpr rlim_t kHeadroom = 4 * 1024 * 1024;
    rlimit m_previous{};
    bool m_active = false;
};

}  // namespace kavio::test
