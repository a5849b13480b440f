#pragma once

#include <utility>

namespace kavio {

// Where a platform service is looked up: the standard implementation, or one
// that has been put in its place (by tests).
template <typename Service>
class ServiceSlot {
public:
    explicit ServiceSlot(Service &standard) : m_standard(standard) {}

    Service &Get() const { return m_current ? *m_current : m_standard; }
    // Puts a service in place (nullptr: back to the standard one) and returns
    // the one it replaces.
    Service *Replace(Service *service) { return std::exchange(m_current, service); }

private:
    Service &m_standard;
    Service *m_current = nullptr;
};

}  // namespace kavio
