// One table per process of the loaded driver libraries and their opens.
//
// Two locks: the sequence lock makes opens and closes (with their DRV_LOAD ... DRV_FREE messages) happen one
// at a time, so a second open of a library never overtakes its DRV_LOAD and a close never races a load; it
// is recursive so that a driver may open another driver while it handles one of those messages. The table
// lock guards the table itself and is never held while a driver runs, so messages to different opens (and
// to the same open) run side by side on the callers' threads.
#include "platform/vfw/DriverTable.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/vfw/DriversFile.h"
#include "platform/win/DebugOutput.h"

namespace vfw {
namespace {

struct TDriverModule {
  void *Handle = nullptr;
  DRIVERPROC Proc = nullptr;
  std::string Path;
  int Opens = 0;
};

enum class TOpenState { Opening, Open, Closing };

struct TDriverOpen {
  TDriverModule *Module = nullptr;
  DWORD_PTR DriverId = 0;
  TOpenState State = TOpenState::Opening;
  int Busy = 0; // calls running in the driver for this open
};

class TDriverTable {
public:
  std::recursive_mutex Sequence;
  std::mutex Lock;
  std::condition_variable Idle;
  std::map<uint32_t, std::unique_ptr<TDriverOpen>> Opens;
  std::vector<std::unique_ptr<TDriverModule>> Modules;

  // Reserves a handle for an open in the making; lookups refuse it until it is marked open.
  uint32_t Reserve() {
    std::lock_guard g(Lock);
    // Handles stay positive 32-bit values: hosts keep them in a 32-bit integer.
    do {
      FNext = FNext >= 0x7FFFFFFFu ? 1 : FNext + 1;
    } while (Opens.count(FNext));
    Opens.emplace(FNext, std::make_unique<TDriverOpen>());
    return FNext;
  }

  void Release(uint32_t AHandle) {
    std::lock_guard g(Lock);
    Opens.erase(AHandle);
  }

  TDriverModule *FindModule(void *AHandle) {
    std::lock_guard g(Lock);
    for (auto &m : Modules)
      if (m->Handle == AHandle) return m.get();
    return nullptr;
  }

  // Only while the sequence lock is held: the caller has nothing running in the module any more.
  void RemoveModule(TDriverModule *AModule) {
    std::lock_guard g(Lock);
    Modules.erase(std::remove_if(Modules.begin(), Modules.end(), [&](auto &m) { return m.get() == AModule; }),
                  Modules.end());
  }

private:
  uint32_t FNext = 0;
};

TDriverTable &Table() {
  // Never destroyed: a host thread may still end a call while the process exits.
  static TDriverTable *table = new TDriverTable;
  return *table;
}

HDRVR ToHandle(uint32_t AValue) {
  return reinterpret_cast<HDRVR>(static_cast<uintptr_t>(AValue));
}

uint32_t FromHandle(HDRVR AHandle) {
  uintptr_t v = reinterpret_cast<uintptr_t>(AHandle);
  return v > 0x7FFFFFFFu ? 0 : static_cast<uint32_t>(v);
}

std::string ProgramFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// The folder this library was loaded from; the codec libraries are installed beside it.
std::string LibraryFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void *>(&LibraryFolder), &info) || !info.dli_fname) return {};
  std::error_code ec;
  auto path = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::string() : path.parent_path().string();
}

bool IsRegularFile(const std::string &APath) {
  struct stat st {};
  return ::stat(APath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A message of the load, open and close sequences. A driver that raises out of one answers 0, as one that
// refuses it: the sequence goes on, so that the table stays whole and every library it loaded is freed.
LRESULT SequenceMessage(DRIVERPROC AProc, DWORD_PTR AId, HDRVR AHandle, UINT AMsg, LPARAM lParam1,
                        LPARAM lParam2) noexcept {
  try {
    return AProc(AId, AHandle, AMsg, lParam1, lParam2);
  } catch (...) {
    DebugLine("a driver raised out of a driver message");
    return 0;
  }
}

// The last close of a library: the driver's final messages, then the library goes.
void UnloadModule(TDriverModule *AModule, HDRVR AHandle) noexcept {
  SequenceMessage(AModule->Proc, 0, AHandle, DRV_DISABLE, 0, 0);
  SequenceMessage(AModule->Proc, 0, AHandle, DRV_FREE, 0, 0);
  void *lib = AModule->Handle;
  Table().RemoveModule(AModule);
  dlclose(lib);
}

// What an open has taken so far. Unless the open completes, it is given back when the open leaves: by a
// refusal, a driver that raises or an allocation that fails.
struct TOpenUndo {
  TDriverTable &Table;
  void *Library = nullptr;         // a library reference that no module holds yet
  uint32_t HandleValue = 0;        // the reserved handle
  TDriverModule *Module = nullptr; // a module this open put into the table
  bool Loaded = false;             // whether its driver accepted DRV_LOAD

  ~TOpenUndo() {
    if (Module && Module->Opens == 0) {
      if (Loaded) {
        UnloadModule(Module, ToHandle(HandleValue));
      } else {
        // A driver that could not start gets nothing more.
        void *lib = Module->Handle;
        Table.RemoveModule(Module);
        dlclose(lib);
      }
    }
    if (Library) dlclose(Library);
    if (HandleValue) Table.Release(HandleValue);
  }
};

} // namespace

void DebugLine(std::string_view AText) noexcept {
  try {
    OutputDebugText("[VfW] " + std::string(AText));
  } catch (...) {
  }
}

HDRVR OpenDriverFile(std::string_view AFileName, const std::string &ADriversFile, LPARAM lParam2) {
  std::vector<std::string> folders;
  if (!ADriversFile.empty() && IsRegularFile(ADriversFile))
    folders.push_back(std::filesystem::path(ADriversFile).parent_path().string());
  folders.push_back(ProgramFolder());
  folders.push_back(LibraryFolder());
  std::optional<std::string> path = ResolveDriverFile(AFileName, folders);
  if (!path) {
    DebugLine("no driver library \"" + std::string(AFileName) + "\"");
    return nullptr;
  }

  TDriverTable &table = Table();
  std::lock_guard sequence(table.Sequence);
  dlerror();
  void *lib = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char *err = dlerror();
    DebugLine("cannot load \"" + *path + "\": " + (err ? err : "unknown error"));
    return nullptr;
  }
  TOpenUndo undo{table, lib};
  undo.HandleValue = table.Reserve();
  const uint32_t handleValue = undo.HandleValue;
  HDRVR handle = ToHandle(handleValue);

  TDriverModule *module = table.FindModule(lib);
  if (module) {
    // Already loaded: the table keeps one reference per library.
    dlclose(std::exchange(undo.Library, nullptr));
  } else {
    auto proc = reinterpret_cast<DRIVERPROC>(dlsym(lib, "DriverProc"));
    if (!proc) {
      DebugLine("\"" + *path + "\" has no DriverProc");
      return nullptr;
    }
    // The module is in the table before its driver hears of it, so that nothing after DRV_LOAD can fail
    // without the driver's DRV_FREE.
    {
      auto fresh = std::make_unique<TDriverModule>();
      fresh->Handle = lib;
      fresh->Proc = proc;
      fresh->Path = *path;
      std::lock_guard g(table.Lock);
      table.Modules.push_back(std::move(fresh));
      module = table.Modules.back().get();
    }
    undo.Library = nullptr;
    undo.Module = module;
    if (SequenceMessage(proc, 0, nullptr, DRV_LOAD, 0, 0) == 0) {
      DebugLine("\"" + *path + "\" failed to start");
      return nullptr;
    }
    undo.Loaded = true;
    SequenceMessage(proc, 0, handle, DRV_ENABLE, 0, 0);
  }

  LRESULT id = SequenceMessage(module->Proc, 0, handle, DRV_OPEN, 0, lParam2);
  if (id == 0) {
    DebugLine("\"" + module->Path + "\" refused the open");
    // A library that has other opens stays; the last one unloads it (the undo does that).
    undo.Module = module;
    undo.Loaded = true;
    return nullptr;
  }
  std::lock_guard g(table.Lock);
  TDriverOpen &open = *table.Opens.at(handleValue);
  open.Module = module;
  open.DriverId = static_cast<DWORD_PTR>(id);
  open.State = TOpenState::Open;
  ++module->Opens;
  undo.HandleValue = 0;
  undo.Module = nullptr;
  return handle;
}

bool TrySendDriverMessage(HDRVR AHandle, UINT AMsg, LPARAM lParam1, LPARAM lParam2, LRESULT &AResult) {
  TDriverTable &table = Table();
  TDriverOpen *open;
  {
    std::lock_guard g(table.Lock);
    auto it = table.Opens.find(FromHandle(AHandle));
    if (it == table.Opens.end() || it->second->State != TOpenState::Open) return false;
    open = it->second.get();
    ++open->Busy;
  }
  // The open stays in the table (and its library loaded) while Busy is above 0: a close waits for it.
  struct TDone {
    TDriverTable &Table;
    TDriverOpen *Open;
    ~TDone() {
      std::lock_guard g(Table.Lock);
      if (--Open->Busy == 0 && Open->State == TOpenState::Closing) Table.Idle.notify_all();
    }
  } done{table, open};
  AResult = open->Module->Proc(open->DriverId, AHandle, AMsg, lParam1, lParam2);
  return true;
}

bool TryCloseDriver(HDRVR AHandle, LPARAM lParam1, LPARAM lParam2) {
  TDriverTable &table = Table();
  std::lock_guard sequence(table.Sequence);
  uint32_t handleValue = FromHandle(AHandle);
  TDriverOpen *open;
  {
    std::unique_lock g(table.Lock);
    auto it = table.Opens.find(handleValue);
    if (it == table.Opens.end() || it->second->State != TOpenState::Open) return false;
    open = it->second.get();
    // New calls are refused from here on; the ones already running finish first.
    open->State = TOpenState::Closing;
    table.Idle.wait(g, [&] { return open->Busy == 0; });
  }
  TDriverModule *module = open->Module;
  SequenceMessage(module->Proc, open->DriverId, AHandle, DRV_CLOSE, lParam1, lParam2);
  --module->Opens;
  if (module->Opens == 0) UnloadModule(module, AHandle);
  table.Release(handleValue);
  return true;
}

} // namespace vfw

using namespace vfw;

KORVANE_VFW_API HDRVR OpenDriver(const char *ADriverName, const char *ASectionName, LPARAM lParam2) {
  if (!ADriverName) return nullptr;
  try {
    std::string driversFile = DriversFilePath();
    auto entries = ReadDriversFile(driversFile);
    std::string_view section = ASectionName ? std::string_view(ASectionName) : DefaultDriversSection;
    std::optional<std::string> alias = FindDriversEntry(entries, section, ADriverName);
    return OpenDriverFile(alias ? *alias : std::string(ADriverName), driversFile, lParam2);
  } catch (...) {
    DebugLine("OpenDriver failed");
    return nullptr;
  }
}

KORVANE_VFW_API LRESULT CloseDriver(HDRVR hDriver, LPARAM lParam1, LPARAM lParam2) {
  try {
    return TryCloseDriver(hDriver, lParam1, lParam2) ? 1 : 0;
  } catch (...) {
    DebugLine("CloseDriver failed");
    return 0;
  }
}

KORVANE_VFW_API LRESULT SendDriverMessage(HDRVR hDriver, UINT uMsg, LPARAM lParam1, LPARAM lParam2) {
  LRESULT result = 0;
  try {
    if (!TrySendDriverMessage(hDriver, uMsg, lParam1, lParam2, result)) return 0;
  } catch (...) {
    DebugLine("SendDriverMessage failed");
    return 0;
  }
  return result;
}

KORVANE_VFW_API HMODULE DrvGetModuleHandle(HDRVR hDriver) {
  TDriverTable &table = Table();
  std::lock_guard g(table.Lock);
  auto it = table.Opens.find(FromHandle(hDriver));
  if (it == table.Opens.end() || it->second->State != TOpenState::Open) return nullptr;
  return it->second->Module->Handle;
}
