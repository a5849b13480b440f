#pragma once

#include "platform/service_slot.h"

namespace kavio::test {

// Puts a fake service in place for the fake's lifetime, then puts back what
// was there before. A fake holds one as a member: ServiceInPlace<Shell> m_inPlace{this};
template <typename Service>
class ServiceInPlace {
public:
    explicit ServiceInPlace(Service *fake) : m_previous(ServiceSlot<Service>::Replace(fake)) {}
    ~ServiceInPlace() { ServiceSlot<Service>::Replace(m_previous); }
    ServiceInPlace(const ServiceInPlace &) = delete;
    ServiceInPlace &operator=(const ServiceInPlace &) = delete;

private:
    Service *m_previous;
};

}  // namespace kavio::test
