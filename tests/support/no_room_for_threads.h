#pragma once

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace kavio::test {

// While it lives, no new thread can start: new threads get a larger stack
// than before, so that none of the stacks the C library keeps from ended
// threads fits, and the process may grow by only a few megabytes, less than
// such a stack. Small allocations still work. Nothing else makes a thread
// start fail on demand, and this fails the same way for root. Under
// ThreadSanitizer, which cannot live with it, Active() is false and nothing
// is changed.
class NoRoomForThreads {
public:
    NoRoomForThreads()
    {
#if defined(__SANITIZE_THREAD__)
        return;
#endif
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        if (!(statm >> pages) || getrlimit(RLIMIT_AS, &m_previousLimit) != 0
            || pthread_getattr_default_np(&m_previousAttributes) != 0)
            return;
        m_attributesKept = true;
        pthread_attr_t larger;
        if (pthread_getattr_default_np(&larger) != 0)
            return;
        m_attributesChanged =
            pthread_attr_setstacksize(&larger, kThreadStack) == 0 && pthread_setattr_default_np(&larger) == 0;
        pthread_attr_destroy(&larger);
        if (!m_attributesChanged)
            return;
        rlimit tight = m_previousLimit;
        tight.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + kHeadroom;
        m_active = setrlimit(RLIMIT_AS, &tight) == 0;
    }
    ~NoRoomForThreads()
    {
        if (m_active)
            setrlimit(RLIMIT_AS, &m_previousLimit);
        if (m_attributesChanged)
            pthread_setattr_default_np(&m_previousAttributes);
        if (m_attributesKept)
            pthread_attr_destroy(&m_previousAttributes);
    }
    NoRoomForThreads(const NoRoomForThreads &) = delete;
    NoRoomForThreads &operator=(const NoRoomForThreads &) = delete;

    bool Active() const { return m_active; }

private:
    static constexpr rlim_t kHeadroom = 4 * 1024 * 1024;
    static constexpr std::size_t kThreadStack = 64 * 1024 * 1024;
    rlimit m_previousLimit{};
    pthread_attr_t m_previousAttributes{};
    bool m_attributesKept = false;
    bool m_attributesChanged = false;
    bool m_active = false;
};

}  // namespace kavio::test
