// The memory-usage text written when memory runs out.
#pragma once
#include <cstdint>
#include <string>

// "Allocated: %s, Reserved: %s, System: %s, SysReserved: %s, Free: %s", each part the number of 64 KiB
// chunks of that kind and their size in MB, preceded by the allocator's own figures when a usage summary
// is registered and followed, when ADetailed, by the allocator's state by block size. The chunks are
// counted over a map of 65,536 chunks (4 GiB): memory in use and held by the allocator, the rest of the
// process's resident memory, its other mapped memory, and what is left of the map.
std::string GetMemoryUsageText(bool ADetailed);

// A summary of the allocator's allocated and reserved bytes, when something supplies one.
struct TZRMemoryManagerUsageSummary {
  uint64_t AllocatedBytes = 0;
  uint64_t ReservedBytes = 0;
};
using TZRMemoryManagerUsageSummaryProc = bool (*)(TZRMemoryManagerUsageSummary &ASummary);
// Nothing in this system registers one.
void SetMemoryManagerUsageSummaryProc(TZRMemoryManagerUsageSummaryProc AProc);
