/*
 * Turns the heap figures of mallinfo2 and the page counts of /proc/self/statm into one line of
 * text, with further lines on request. Figures are first gathered in bytes, then cut into 64 KiB
 * chunks against a fixed map, so the five chunk counts sum to the size of the map. An optional
 * summary procedure, kept in an atomic pointer that can be set from any thread, puts its own
 * figures in front. The time taken by each gathering step goes to the debug log.
 */
#include "runtime/ZRMemoryUsageStats.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>

#include "platform/win/ThreadIdsAndTicks.h"
#include "runtime/ZRSysUtils.h"

namespace {
std::atomic<TZRMemoryManagerUsageSummaryProc> gSummaryProc{nullptr};

constexpr uint64_t kChunk = 64 * 1024;
constexpr uint64_t kMapChunks = 65536;

// The chunk counts of the five kinds, in the order of the text.
enum { ckAllocated, ckReserved, ckSystem, ckSysReserved, ckFree };

// Each kind takes its whole chunks from what is left of the map, in enum order. A part of a chunk
// is dropped and so ends up under free: 100 KiB counts as 1 chunk. When the earlier kinds use up
// the map, the later ones get 0 and left never goes below zero.
std::array<uint64_t, 5> ReadMemoryMap(const struct mallinfo2 &AInfo) {
  uint64_t sizePages = 0, residentPages = 0;
  // When the file cannot be opened or read, both page counts stay 0, and the system and
  // sys-reserved kinds come out as 0.
  if (FILE *f = std::fopen("/proc/self/statm", "r")) {
    unsigned long long size = 0, resident = 0;
    if (std::fscanf(f, "%llu %llu", &size, &resident) == 2) {
      sizePages = size;
      residentPages = resident;
    }
    std::fclose(f);
  }
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t heap = AInfo.arena + AInfo.hblkhd;
  const uint64_t resident = residentPages * page;
  const uint64_t mapped = sizePages * page;
  // The values are unsigned, so each difference is tested first; a heap larger than the resident
  // memory would otherwise wrap to a huge count.
  std::array<uint64_t, 5> bytes{AInfo.uordblks + AInfo.hblkhd, AInfo.fordblks, resident > heap ? resident - heap : 0,
                                mapped > resident ? mapped - resident : 0, 0};
  std::array<uint64_t, 5> chunks{};
  uint64_t left = kMapChunks;
  for (int i = ckAllocated; i < ckFree; ++i) {
    chunks[i] = std::min(left, bytes[i] / kChunk);
    left -= chunks[i];
  }
  chunks[ckFree] = left;
  return chunks;
}

// A chunk is 1/16 MB, so 160 chunks read as "160 (10 MB)".
std::string ChunkPart(uint64_t AChunks) {
  return Format("%d (%.0n MB)", AChunks, static_cast<double>(AChunks) * 64.0 / 1024.0);
}
} // namespace

void SetMemoryManagerUsageSummaryProc(TZRMemoryManagerUsageSummaryProc AProc) {
  gSummaryProc.store(AProc, std::memory_order_release);
}

std::string GetMemoryUsageText(bool ADetailed) {
  struct mallinfo2 info {};
  std::string state;
  if (ADetailed) {
    const DWORD start = GetTickCount();
    info = mallinfo2();
    // The allocator keeps memory-mapped blocks (large) and its arena (medium); it has no figures by
    // small-block size, so the small line and the per-size lines stay empty.
    const uint32_t largeBlocks = static_cast<uint32_t>(info.hblks);
    const uint32_t largeBytes = static_cast<uint32_t>(info.hblkhd);
    const uint32_t mediumBytes = static_cast<uint32_t>(info.uordblks);
    const uint32_t mediumReserved = static_cast<uint32_t>(info.arena);
    state = Format("Total: %.0n blocks, %.0n allocated, %.0n reserved", static_cast<double>(largeBlocks),
                   static_cast<double>(largeBytes) + mediumBytes,
                   static_cast<double>(largeBytes) + mediumReserved) +
            "\r\n" + Format("Large: %d blocks, %d allocated, %d reserved", largeBlocks, largeBytes, largeBytes) +
            "\r\n" + Format("Medium: %d blocks, %d allocated, %d reserved", 0, mediumBytes, mediumReserved) +
            "\r\n" + Format("Small: %d blocks, %d allocated, %d reserved", 0, 0, 0) + "\r\n";
    DebugWriteFmt("GetMemoryManagerState: %d ms", GetTickCount() - start);
  }
  DWORD start = GetTickCount();
  // The detailed branch has already taken the heap figures; reusing them makes the chunk counts
  // and the state lines describe the same moment.
  if (!ADetailed) info = mallinfo2();
  const std::array<uint64_t, 5> chunks = ReadMemoryMap(info);
  DebugWriteFmt("GetMemoryMap: %d ms", GetTickCount() - start);

  std::string text;
  // The acquire load pairs with the release store in the setter. A procedure that answers false
  // adds nothing to the text.
  if (TZRMemoryManagerUsageSummaryProc proc = gSummaryProc.load(std::memory_order_acquire)) {
    start = GetTickCount();
    TZRMemoryManagerUsageSummary summary;
    if (proc(summary)) {
      DebugWriteFmt("GetMemoryManagerUsageSummary: %d ms", GetTickCount() - start);
      text = Format("FastMM-Allocated: %.0n MB, FastMM-Reserved: %.0n MB, ",
                    static_cast<double>(summary.AllocatedBytes) / 1048576.0,
                    static_cast<double>(summary.ReservedBytes) / 1048576.0);
    }
  }
  text += Format("Allocated: %s, Reserved: %s, System: %s, SysReserved: %s, Free: %s", ChunkPart(chunks[ckAllocated]),
                 ChunkPart(chunks[ckReserved]), ChunkPart(chunks[ckSystem]), ChunkPart(chunks[ckSysReserved]),
                 ChunkPart(chunks[ckFree]));
  if (ADetailed) text += "\r\n" + state;
  return text;
}
