#ifndef ZELVO_TEST_HELDTOCPUS_H
#define ZELVO_TEST_HELDTOCPUS_H

#include <sched.h>

namespace ZelvoTest
{
/**
 * Holds this thread, and the threads it starts meanwhile, to the first @p cpus CPUs it may use
 * until it goes, as a small machine would run them. Holds nothing for @p cpus below 1.
 */
class HeldToCpus
{
public:
    explicit HeldToCpus(int cpus)
    {
        if (cpus < 1 || sched_getaffinity(0, sizeof(m_allowed), &m_allowed) != 0) {
            return;
        }
        cpu_set_t held;
        CPU_ZERO(&held);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
            if (CPU_ISSET(cpu, &m_allowed)) {
                CPU_SET(cpu, &held);
                ++taken;
            }
        }
        m_held = sched_setaffinity(0, sizeof(held), &held) == 0;
    }
    ~HeldToCpus()
    {
        if (m_held) {
            sched_setaffinity(0, sizeof(m_allowed), &m_allowed);
        }
    }
    HeldToCpus(const HeldToCpus &) = delete;
    HeldToCpus &operator=(const HeldToCpus &) = delete;

    bool isHeld() const
    {
        return m_held;
    }

private:
    cpu_set_t m_allowed;
    bool m_held = false;
};

/** How many CPUs this process may run on now. */
inline int usableCpus()
{
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
}
}

#endif
