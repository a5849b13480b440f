#pragma once

#include <utility>

namespace kavio {

// Where a platform service is looked up: its standard implementation, or
// one that has been put in its place (by tests). Each service's own file
// defines Standard(); its header declares that specialization.
template <typename Service>
class ServiceSlot {
public:
    static Service &Get() { return s_current ? *s_current : Standard(); }
    // Puts a service in place (nullptr: back to the standard one) and
    // returns the one it replaces. The caller keeps ownership.
    static Service *Replace(Service *service) { return std::exchange(s_current, service); }

private:
    static Service &Standard();
    inline static Service *s_current = nullptr;
};

}  // namespace kavio
