// The limits a forked checking child takes before it reads a hostile document: no core file, a
// processor time limit and an address space limit.
#pragma once

#include <sys/resource.h>

#include <cstdint>

// Takes the calling process's limits: no core file; nCpuSeconds of processor time (SIGXCPU past
// them, which the child leaves at its default so that it ends); and nMemoryBytes of address
// space beyond what the process holds now (none when that cannot be read). Whatever the child
// needs in any case (a buffer for the largest row, say) is best made before the call, so that
// it counts as held. A hard limit already lower stays in force. For the child only: the limits
// hold for the whole process.
void TakeChildLimits(rlim_t nCpuSeconds, uint64_t nMemoryBytes);
