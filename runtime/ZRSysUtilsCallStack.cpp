// Caller locations: procedure names, module names and line numbers of stack frames, read from the symbol
// tables and line tables of the modules mapped into the process (libdwfl of elfutils).
//
// Every symbol of our modules is hidden, so the loader's own lookup (dladdr) sees none of them; the symbol
// table (.symtab) that an unstripped module keeps names them all, and line tables name the lines where a
// build has them. One libdwfl session serves the whole process: it is made at the first lookup, its module
// list is read anew only after the loader has loaded or unloaded an object, and every address it resolved is
// kept, so a diagnostic that asks for the same frames again pays a table lookup, not a symbol search.
// Compiled alone: the ELF headers define many short macros.
#include <cxxabi.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <link.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runtime/ZRSysUtils.h"

namespace {

const char *const kUnknownProcLocation = "Unknown proc location";
const char *const kInvalidProcLocation = "Invalid proc location";

std::atomic<bool> gCallStackInfoAvailable{false};

std::string Demangle(const char *AName) {
  if (!AName) return {};
  int status = 0;
  std::unique_ptr<char, void (*)(void *)> d(abi::__cxa_demangle(AName, nullptr, nullptr, &status), std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(AName);
}

// Names and lines come from the modules' own files only. Separate debug files are not looked for: where a
// machine has them (system libraries' debug packages) they are large, parsing their line tables costs a
// tenth of a second and more, and the standard search falls back to a debug-info server when the
// environment names one; a diagnostic must neither stall nor wait on the network.
int NoSeparateDebugInfo(Dwfl_Module *, void **, const char *, Dwarf_Addr, const char *, const char *,
                        GElf_Word, char **) noexcept {
  return -1;
}

const Dwfl_Callbacks kCallbacks = {dwfl_linux_proc_find_elf, NoSeparateDebugInfo, nullptr, nullptr};

// How many objects the loader has loaded and unloaded since the process started: a change means the module
// list and every resolved address may be out of date.
struct TLoadCounts {
  unsigned long long Adds = 0, Subs = 0;
  bool operator==(const TLoadCounts &) const = default;
};

int ReadLoadCounts(dl_phdr_info *AInfo, size_t ASize, void *AData) noexcept {
  if (ASize >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(AInfo->dlpi_subs))
    *static_cast<TLoadCounts *>(AData) = {AInfo->dlpi_adds, AInfo->dlpi_subs};
  return 1; // every object carries the same counts: the first one is enough
}

TLoadCounts CurrentLoadCounts() {
  TLoadCounts counts;
  dl_iterate_phdr(ReadLoadCounts, &counts);
  return counts;
}

struct TResolved {
  std::string ModuleName;
  std::string ProcedureName;
  int32_t LineNumber = 0;
};

class TSymbolTables {
public:
  // Fills the module, procedure and line of each address; a return address is looked up at the byte before
  // it, which belongs to the call instruction (the address itself may already be the next line or, after a
  // call that never returns, the next function).
  void Locate(const void *const *AAddresses, size_t ACount, bool AReturnAddresses,
              TZRCallStackLocationInfo *AOut) {
    // Read before the lock: the loader takes its own lock here, and a thread that loads a library must never
    // wait for ours while we wait for its.
    const TLoadCounts counts = CurrentLoadCounts();
    std::lock_guard<std::mutex> guard(FLock);
    FollowLoads(counts);
    for (size_t i = 0; i < ACount; ++i) {
      const uintptr_t raw = reinterpret_cast<uintptr_t>(AAddresses[i]);
      const uintptr_t address = AReturnAddresses && raw > 0 ? raw - 1 : raw;
      auto found = FCache.find(address);
      if (found == FCache.end()) {
        if (FCache.size() >= kMaxCached) FCache.clear();
        found = FCache.emplace(address, Resolve(address)).first;
      }
      AOut[i].Address = AAddresses[i];
      AOut[i].ModuleName = found->second.ModuleName;
      AOut[i].ProcedureName = found->second.ProcedureName;
      AOut[i].LineNumber = found->second.LineNumber;
    }
  }

  // The procedure name of a code address alone: no line is looked up (a module's line tables are read only
  // when a line is asked for), and nothing is kept.
  std::string NameOf(const void *AAddress) {
    const TLoadCounts counts = CurrentLoadCounts();
    std::lock_guard<std::mutex> guard(FLock);
    FollowLoads(counts);
    const uintptr_t address = reinterpret_cast<uintptr_t>(AAddress);
    Dwfl_Module *module = ModuleAt(address);
    GElf_Off offset = 0;
    GElf_Sym sym;
    const char *name =
        module ? dwfl_module_addrinfo(module, address, &offset, &sym, nullptr, nullptr, nullptr) : nullptr;
    return name ? StripSignature(Demangle(name)) : std::string();
  }

  // Ends the session: what was read of the modules is let go (memory, open files); a later lookup starts
  // anew.
  void Close() {
    std::lock_guard<std::mutex> guard(FLock);
    std::unordered_map<uintptr_t, TResolved>().swap(FCache);
    FCachedCounts = {~0ull, ~0ull};
    FModulesCurrent = false;
    FUnitRanges.clear();
    if (FDwfl) dwfl_end(FDwfl);
    FDwfl = nullptr;
  }

private:
  // Enough for every call site a diagnostic meets; beyond it the table starts over rather than grow.
  static constexpr size_t kMaxCached = 16384;

  // After the loader loaded or unloaded an object, what was resolved may belong to a module that went, and
  // the module list is read again at the next lookup.
  void FollowLoads(const TLoadCounts &ACounts) {
    if (ACounts == FCachedCounts) return;
    FCache.clear();
    FCachedCounts = ACounts;
    FModulesCurrent = false;
  }

  TResolved Resolve(uintptr_t AAddress) {
    TResolved r;
    Dwfl_Module *module = ModuleAt(AAddress);
    if (!module) return r;
    const char *moduleName =
        dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (moduleName) r.ModuleName = moduleName;
    GElf_Off offset = 0;
    GElf_Sym sym;
    if (const char *name = dwfl_module_addrinfo(module, AAddress, &offset, &sym, nullptr, nullptr, nullptr))
      r.ProcedureName = StripSignature(Demangle(name));
    r.LineNumber = LineOf(module, AAddress);
    return r;
  }

  // The line of an address; 0 (unknown) without line tables, as in a release build. libdw finds the compile
  // unit of an address through the address-range table, which GCC writes and clang does not; without it the
  // units' own address ranges are searched, collected once per module.
  int LineOf(Dwfl_Module *AModule, uintptr_t AAddress) {
    int lineNumber = 0;
    if (Dwfl_Line *line = dwfl_module_getsrc(AModule, AAddress)) {
      dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr);
      return std::max(lineNumber, 0);
    }
    const TUnitRanges &units = UnitRangesOf(AModule);
    const Dwarf_Addr address = AAddress - units.Bias;
    auto after = std::upper_bound(units.Ranges.begin(), units.Ranges.end(), address,
                                  [](Dwarf_Addr A, const TUnitRange &R) { return A < R.Start; });
    if (after == units.Ranges.begin() || address >= std::prev(after)->End) return 0;
    Dwarf_Die unit = std::prev(after)->Unit;
    if (Dwarf_Line *line = dwarf_getsrc_die(&unit, address)) dwarf_lineno(line, &lineNumber);
    return std::max(lineNumber, 0);
  }

  struct TUnitRange {
    Dwarf_Addr Start, End;
    Dwarf_Die Unit;
  };
  struct TUnitRanges {
    Dwarf_Addr Bias = 0;
    std::vector<TUnitRange> Ranges; // by start address
  };

  const TUnitRanges &UnitRangesOf(Dwfl_Module *AModule) {
    auto [entry, added] = FUnitRanges.try_emplace(AModule);
    TUnitRanges &units = entry->second;
    if (!added || !dwfl_module_getdwarf(AModule, &units.Bias)) return units;
    Dwarf_Addr bias = 0;
    for (Dwarf_Die *unit = dwfl_module_nextcu(AModule, nullptr, &bias); unit;
         unit = dwfl_module_nextcu(AModule, unit, &bias)) {
      Dwarf_Addr base = 0, start = 0, end = 0;
      for (ptrdiff_t offset = 0; (offset = dwarf_ranges(unit, offset, &base, &start, &end)) > 0;)
        if (start < end) units.Ranges.push_back({start, end, *unit});
    }
    std::sort(units.Ranges.begin(), units.Ranges.end(),
              [](const TUnitRange &A, const TUnitRange &B) { return A.Start < B.Start; });
    return units;
  }

  // The module that holds the address. The module list is read again when the loader's counts changed since
  // it was read, or when the session is new.
  Dwfl_Module *ModuleAt(uintptr_t AAddress) {
    if (!FDwfl) {
      FDwfl = dwfl_begin(&kCallbacks);
      if (!FDwfl) return nullptr;
    }
    if (!FModulesCurrent) {
      // Modules reported again keep what was read of them; only new ones are opened when first asked.
      dwfl_report_begin(FDwfl);
      dwfl_linux_proc_report(FDwfl, getpid());
      dwfl_report_end(FDwfl, nullptr, nullptr);
      FUnitRanges.clear(); // a module that went is freed
      FModulesCurrent = true;
    }
    return dwfl_addrmodule(FDwfl, AAddress);
  }

  std::mutex FLock;
  Dwfl *FDwfl = nullptr;
  bool FModulesCurrent = false;
  TLoadCounts FCachedCounts{~0ull, ~0ull};
  std::unordered_map<uintptr_t, TResolved> FCache;
  std::unordered_map<Dwfl_Module *, TUnitRanges> FUnitRanges;
};

// Lives as long as the process: frames may be named while static objects are destroyed.
TSymbolTables &SymbolTables() {
  static auto *tables = new TSymbolTables;
  return *tables;
}

struct TFrameCapture {
  void **Frames;
  int Size;
  int Count;
};

_Unwind_Reason_Code CaptureFrame(_Unwind_Context *AContext, void *AData) {
  auto *capture = static_cast<TFrameCapture *>(AData);
  if (capture->Count >= capture->Size) return _URC_END_OF_STACK;
  capture->Frames[capture->Count++] = reinterpret_cast<void *>(_Unwind_GetIP(AContext));
  return _URC_NO_REASON;
}

// The return addresses of the stack, at most ASize, innermost first; AFrames[0] lies in the function this is
// inlined into. The unwinder is called directly: the sanitizers wrap the C library's backtrace, which would
// put a frame of theirs in front.
__attribute__((always_inline)) inline int CaptureStack(void **AFrames, int ASize) {
  TFrameCapture capture{AFrames, ASize, 0};
  _Unwind_Backtrace(CaptureFrame, &capture);
  return capture.Count;
}

// The frame ALevel frames above the caller of this function (0: the caller itself).
__attribute__((noinline)) bool LocateCallerFrame(int ALevel, TZRCallStackLocationInfo &AOut) {
  if (ALevel < 0 || ALevel > 62) return false;
  void *frames[64];
  const int n = CaptureStack(frames, ALevel + 2); // no deeper than asked
  // frames[0] lies in this function.
  if (ALevel + 1 >= n) return false;
  SymbolTables().Locate(&frames[ALevel + 1], 1, true, &AOut);
  return !AOut.ProcedureName.empty();
}

} // namespace

// Strips the parameters and the return type of a function signature. The demangler's "(anonymous
// namespace)" is a part of the name, not a parameter list.
std::string StripSignature(std::string_view sig) {
  static constexpr std::string_view kAnonymous = "(anonymous namespace)";
  int depth = 0;
  size_t paren = sig.size();
  for (size_t i = 0; i < sig.size(); ++i) {
    char c = sig[i];
    if (c == '<')
      ++depth;
    else if (c == '>' && depth > 0)
      --depth;
    else if (c == '(' && depth == 0) {
      if (sig.substr(i, kAnonymous.size()) == kAnonymous) {
        i += kAnonymous.size() - 1;
        continue;
      }
      paren = i;
      break;
    }
  }
  std::string_view head = sig.substr(0, paren);
  depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    char c = head[i];
    if (c == '<')
      ++depth;
    else if (c == '>' && depth > 0)
      --depth;
    else if (c == '(' && head.substr(i, kAnonymous.size()) == kAnonymous)
      i += kAnonymous.size() - 1;
    else if (c == ' ' && depth == 0)
      start = i + 1;
  }
  // ABI tags ("[abi:cxx11]" of a function that returns a string) are no part of the name in the source.
  std::string name(head.substr(start));
  for (size_t tag = name.find("[abi:"); tag != std::string::npos; tag = name.find("[abi:", tag)) {
    const size_t end = name.find(']', tag);
    if (end == std::string::npos) break;
    name.erase(tag, end + 1 - tag);
  }
  return name;
}

void InitCallStackInfo() {
  // The names can be read when this module's own symbol table names this very function: a stripped module
  // keeps only its exported symbols, and none of ours is exported.
  const bool named =
      SymbolTables().NameOf(reinterpret_cast<const void *>(&InitCallStackInfo)) == "InitCallStackInfo";
  gCallStackInfoAvailable.store(named, std::memory_order_release);
}

void DoneCallStackInfo() {
  gCallStackInfoAvailable.store(false, std::memory_order_release);
  SymbolTables().Close();
}

bool CallStackInfoAvailable() {
  return gCallStackInfoAvailable.load(std::memory_order_acquire);
}

__attribute__((noinline)) std::string GetCallerProcName(int ALevel) {
  if (!CallStackInfoAvailable()) return kUnknownProcLocation;
  TZRCallStackLocationInfo info;
  if (!LocateCallerFrame(ALevel, info)) return kInvalidProcLocation;
  return info.ProcedureName;
}

__attribute__((noinline)) std::string GetCallerProcLocation(int ALevel) {
  if (!CallStackInfoAvailable()) return kUnknownProcLocation;
  TZRCallStackLocationInfo info;
  if (!LocateCallerFrame(ALevel, info)) return kInvalidProcLocation;
  // 0 when the module has no line table (the release build): the line is unknown.
  return info.ProcedureName + "(ln=" + std::to_string(info.LineNumber) + ")";
}

__attribute__((noinline)) std::string GetParentProcName() {
  if (!CallStackInfoAvailable()) return kUnknownProcLocation;
  TZRCallStackLocationInfo info;
  // Level 0 is this function, 1 its caller, 2 the caller's caller.
  if (!LocateCallerFrame(2, info)) return kInvalidProcLocation;
  return info.ProcedureName;
}

__attribute__((noinline)) std::string GetShortProcName(int32_t ADepth, TZRSourceLocation ALoc) {
  if (ADepth == 0) return ExtractShortProcName(ProcNameOf(ALoc));
  if (!CallStackInfoAvailable()) return kUnknownProcLocation;
  TZRCallStackLocationInfo info;
  // Level 0 is this function, 1 its caller (depth 0).
  if (ADepth < 0 || ADepth == INT32_MAX || !LocateCallerFrame(ADepth + 1, info)) return kInvalidProcLocation;
  return ExtractShortProcName(info.ProcedureName);
}

__attribute__((noinline)) TZRCallStackLocationInfoArray GetCallStackLocations(int AIgnoreLevels) {
  TZRCallStackLocationInfoArray result;
  if (!CallStackInfoAvailable()) return result;
  void *frames[128];
  const int n = CaptureStack(frames, 128);
  // frames[0] lies in this function. Compared before adding: 1 + INT_MAX would wrap.
  const int ignored = std::max(0, AIgnoreLevels);
  if (ignored >= n - 1) return result;
  const int first = 1 + ignored;
  result.resize(static_cast<size_t>(n - first));
  SymbolTables().Locate(&frames[first], result.size(), true, result.data());
  return result;
}

TZRCallStackLocationInfo GetLocationInfo(const void *AAddress) {
  TZRCallStackLocationInfo info;
  SymbolTables().Locate(&AAddress, 1, false, &info);
  return info;
}
