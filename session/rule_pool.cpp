/*
 * Tasks queue under one mutex and are run by detached threads, each looping in Serve. A task that
 * steps aside raises the number of threads allowed and starts one more if needed. When it returns
 * the limit drops, and the next thread to look at the counts leaves. The counts change only with
 * the mutex held.
 */
#include "session/rule_pool.h"

#include "core/os_services.h"

#include <system_error>
#include <thread>

namespace kavio {

namespace {

thread_local bool t_poolThread = false;

}  // namespace

RulePool &RulePool::Instance()
{
    // Never destroyed: its threads end with the process.
    static RulePool *pool = new RulePool;
    return *pool;
}

RulePool::RulePool()
{
    for (int i = 0; i < Threads; ++i) {
        const std::lock_guard lock(m_mutex);
        if (!AddThread())
            break;
    }
}

bool RulePool::AddThread()
{
    // The caller holds m_mutex, so the new thread cannot look at the counts before m_serving
    // includes it.
    try {
        std::thread([this] { Serve(); }).detach();
    } catch (const std::system_error &error) {
        if (m_serving == 0)
            m_failure = QStringLiteral("cannot start the download threads: ") + ErrorWords(error.code().value());
        return false;
    }
    ++m_serving;
    m_failure.clear();
    return true;
}

void RulePool::Post(std::function<void()> task)
{
    {
        const std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void RulePool::Serve()
{
    t_poolThread = true;
    MakeThisThreadNicer(Niceness);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_tasks.empty() || ShouldLeave(); });
        if (ShouldLeave()) {
            // One taken on while a task stood aside, no longer needed.
            --m_serving;
            return;
        }
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        // Whatever the task captured is destroyed while the lock is free, so a destructor may call
        // Post without deadlock.
        task = nullptr;
        lock.lock();
    }
}

RulePool::StepAside::StepAside()
{
    if (!t_poolThread)
        return;
    RulePool &pool = Instance();
    const std::lock_guard lock(pool.m_mutex);
    // Without room for another thread the task keeps its place.
    if (pool.m_serving < Threads + pool.m_aside + 1 && !pool.AddThread())
        return;
    ++pool.m_aside;
    m_stepped = true;
}

RulePool::StepAside::~StepAside()
{
    if (!m_stepped)
        return;
    RulePool &pool = Instance();
    {
        const std::lock_guard lock(pool.m_mutex);
        --pool.m_aside;
    }
    pool.m_wake.notify_all();
}

}  // namespace kavio
