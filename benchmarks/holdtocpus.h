#ifndef ZELVO_BENCH_HOLDTOCPUS_H
#define ZELVO_BENCH_HOLDTOCPUS_H

#include <sched.h>

// Keeps this thread, and every thread and process started after it, to the first @p cpus CPUs
// it may use, as a small machine would run them. Returns how many it got, 0 on failure.
inline int holdToCpus(int cpus)
{
    cpu_set_t allowed;
    if (cpus < 1 || sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return 0;
    }
    cpu_set_t held;
    CPU_ZERO(&held);
    int count = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && count < cpus; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &held);
            ++count;
        }
    }
    return sched_setaffinity(0, sizeof(held), &held) == 0 ? count : 0;
}

#endif
