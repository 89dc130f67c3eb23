#pragma once

#include "core/base/local_time.h"

#include <atomic>
#include <memory>

namespace ombrel::test {

// A clock the test sets and moves, to the microsecond (also backwards).
class FakeClock final : public Clock {
public:
    explicit FakeClock(Micros start = 1'700'000'000'000'000) : m_now(start) {}
    [[nodiscard]] Micros now() const override { return m_now.load(); }
    void set(Micros instant) { m_now = instant; }
    void advance(Micros by) { m_now += by; }

private:
    std::atomic<Micros> m_now;
};

} // namespace ombrel::test
