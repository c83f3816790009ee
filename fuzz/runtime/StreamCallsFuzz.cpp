// The run-time library's streams and the class library's icon, driven by calls an input chooses against a model
// of each stream's bytes and position.
//
// One input works on a memory stream, a file stream on a file of its own, and a stream of the program's that
// keeps the base class's sizing (which does nothing), plus an icon. Rules:
// - reads, writes and seeks answer what the model says and leave the bytes and position it says (a file
//   refuses a position before its start, a memory stream holds it at 0; a write past the end fills the gap
//   with zeros); a set size cuts or zero-extends and pulls the position back; a copy moves the bytes the model
//   says, and one that runs short, or is asked for a negative count, raises the stream's read error (or a
//   failed allocation's) and leaves both streams as they were;
// - the file stream's name is the one it was opened with, and its handle reads back the model's bytes;
// - a memory stream saved to a file and loaded from it gives its bytes back; a file that cannot be made is
//   refused and changes nothing; a load from a file that is not there, that reads fewer bytes than the size it
//   reports, or whose size cannot be told, is refused and leaves the memory stream's bytes and position;
// - an icon loads from a stream's position to its end: a well-made icon file loads with its size, and the
//   icon keeps the file's bytes, which it writes back as they were; bytes that are no icon leave it as it was;
// - a call that raises (allocations fail on purpose) leaves every stream and the icon as they were.
// Every input starts with empty streams, a truncated file and an empty icon, so a finding replays alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/calls/CallFuzz.h"
#include "platform/vcl/Icon.h"
#include "platform/win/Classes.h"

using namespace callfuzz;

namespace {

std::string Str(int64_t AValue) { return std::to_string(AValue); }

// A stream of the program's over a vector, with the base class's SetSize and GetSize.
class TPlainStream : public TStream {
public:
  std::vector<uint8_t> Data;
  int64_t Pos = 0;
  int32_t Read(void *ABuffer, int32_t ACount) override {
    if (ACount <= 0 || Pos >= int64_t(Data.size())) return 0;
    const int64_t n = std::min<int64_t>(ACount, int64_t(Data.size()) - Pos);
    memcpy(ABuffer, Data.data() + Pos, size_t(n));
    Pos += n;
    return int32_t(n);
  }
  int32_t Write(const void *ABuffer, int32_t ACount) override {
    if (ACount <= 0) return 0;
    if (Pos + ACount > int64_t(Data.size())) Data.resize(size_t(Pos + ACount));
    memcpy(Data.data() + Pos, ABuffer, size_t(ACount));
    Pos += ACount;
    return ACount;
  }
  int64_t Seek(int64_t AOffset, uint16_t AOrigin) override {
    const int64_t base = AOrigin == soFromCurrent ? Pos : AOrigin == soFromEnd ? int64_t(Data.size()) : 0;
    Pos = std::max<int64_t>(0, base + AOffset);
    return Pos;
  }
};

enum TKind { kMemory, kFile, kPlain, kKinds };
const char *const kKindNames[] = {"memory stream", "file stream", "plain stream"};

struct TModel {
  std::vector<uint8_t> Bytes;
  int64_t Pos = 0;
};

std::string gDir;
std::string gShortFile; // a file of the machine's that reads shorter than its size, when it has one

struct TWorld {
  std::unique_ptr<TMemoryStream> Memory = std::make_unique<TMemoryStream>();
  std::unique_ptr<TFileStream> File;
  std::unique_ptr<TPlainStream> Plain = std::make_unique<TPlainStream>();
  TIcon Icon;
  std::vector<uint8_t> IconData; // the model's
  int IconW = 0, IconH = 0;
  TModel M[kKinds];
  bool Saved = false; // the saved file holds SavedBytes
  std::vector<uint8_t> SavedBytes;
  TStream &Stream(int AKind) {
    return AKind == kMemory ? static_cast<TStream &>(*Memory) : AKind == kFile ? static_cast<TStream &>(*File) : *Plain;
  }
};

// What a stream holds and where it stands, read without moving it (the file through its handle).
TModel Observe(TWorld &AW, int AKind) {
  TModel m;
  if (AKind == kMemory) {
    m.Bytes = AW.Memory->Bytes();
    m.Pos = AW.Memory->Seek(0, soFromCurrent);
  } else if (AKind == kPlain) {
    m.Bytes = AW.Plain->Data;
    m.Pos = AW.Plain->Pos;
  } else {
    const int fd = AW.File->Handle();
    struct stat st {};
    CALLFUZZ_RULE(fstat(fd, &st) == 0, "the file stream's handle is no open file");
    m.Bytes.resize(size_t(st.st_size));
    CALLFUZZ_RULE(pread(fd, m.Bytes.data(), m.Bytes.size(), 0) == ssize_t(m.Bytes.size()), "the file reads short");
    m.Pos = lseek(fd, 0, SEEK_CUR);
  }
  return m;
}

std::string Text(const TModel &AM) {
  std::string s = "pos " + Str(AM.Pos) + " size " + Str(int64_t(AM.Bytes.size())) + " [";
  for (size_t i = 0; i < AM.Bytes.size() && i < 48; ++i) s += Str(AM.Bytes[i]) + " ";
  return s + "]";
}

std::string State(TWorld &AW) {
  TOwnAllocations own;
  std::string s;
  for (int k = 0; k < kKinds; ++k) s += std::string(kKindNames[k]) + ": " + Text(Observe(AW, k)) + "\n";
  s += "icon " + Str(int64_t(AW.Icon.Data().size())) + " bytes " + Str(AW.Icon.Width()) + "x" + Str(AW.Icon.Height());
  return s;
}

void CheckModel(TWorld &AW, const char *AAfter) {
  TOwnAllocations own;
  for (int k = 0; k < kKinds; ++k) {
    const TModel got = Observe(AW, k);
    CALLFUZZ_RULE(got.Pos == AW.M[k].Pos && got.Bytes == AW.M[k].Bytes,
                  std::string("after ") + AAfter + ", the " + kKindNames[k] + " holds " + Text(got) + ", not " +
                      Text(AW.M[k]));
  }
  CALLFUZZ_RULE(AW.Icon.Data() == AW.IconData && AW.Icon.Width() == AW.IconW && AW.Icon.Height() == AW.IconH,
                std::string("after ") + AAfter + ", the icon is not the one the model holds");
}

// A well-made icon file: one 32-bit image of AW x AH with its mask.
std::vector<uint8_t> MakeIcon(int AW, int AH, uint8_t ASeed) {
  std::vector<uint8_t> b;
  auto u16 = [&](uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  const uint32_t maskRow = uint32_t((AW + 31) / 32 * 4);
  const uint32_t size = 40 + uint32_t(AW * AH * 4) + maskRow * uint32_t(AH);
  u16(0), u16(1), u16(1);
  b.push_back(uint8_t(AW)), b.push_back(uint8_t(AH)), b.push_back(0), b.push_back(0);
  u16(1), u16(32), u32(size), u32(22);
  u32(40), u32(uint32_t(AW)), u32(uint32_t(AH * 2)), u16(1), u16(32), u32(0), u32(0), u32(0), u32(0), u32(0), u32(0);
  for (int i = 0; i < AW * AH * 4; ++i) b.push_back(uint8_t(ASeed + i * 7));
  b.insert(b.end(), size_t(maskRow) * size_t(AH), 0);
  return b;
}

// The model's write of ABytes at the stream's position.
void ModelWrite(TModel &AM, const std::vector<uint8_t> &ABytes) {
  if (ABytes.empty()) return;
  const size_t end = size_t(AM.Pos) + ABytes.size();
  if (end > AM.Bytes.size()) AM.Bytes.resize(end, 0);
  std::copy(ABytes.begin(), ABytes.end(), AM.Bytes.begin() + AM.Pos);
  AM.Pos = int64_t(end);
}

void CallWrite(TChoices &AIn, TWorld &AW, int AK) {
  std::vector<uint8_t> bytes;
  if (AIn.Chance(4)) {
    const int w = 1 + AIn.Pick(20), h = 1 + AIn.Pick(20);
    bytes = MakeIcon(w, h, AIn.Byte());
  } else {
    bytes = AIn.Bytes(96);
  }
  const int32_t count = AIn.Chance(8) ? -int32_t(AIn.Pick(4)) : int32_t(bytes.size());
  if (!Afford(bytes.size())) return;
  int32_t answer = -1;
  const TOutcome r = Checked(AIn, (std::string("Write on the ") + kKindNames[AK]).c_str(), TExpect::Takes,
                             [&] { return State(AW); }, [&] { answer = AW.Stream(AK).Write(bytes.data(), count); });
  if (r.Raised) return;
  if (count <= 0) {
    CALLFUZZ_RULE(answer == 0, "a write of no bytes answered " + Str(answer));
    return;
  }
  CALLFUZZ_RULE(answer == count, "a write answered " + Str(answer) + " of " + Str(count));
  ModelWrite(AW.M[AK], bytes);
}

void CallRead(TChoices &AIn, TWorld &AW, int AK) {
  const int32_t count = AIn.Chance(8) ? -int32_t(AIn.Pick(4)) : int32_t(AIn.Pick(160));
  std::vector<uint8_t> buf(size_t(std::max(count, 0)) + 1, 0xEE);
  int32_t answer = -1;
  const TOutcome r = Checked(AIn, (std::string("Read on the ") + kKindNames[AK]).c_str(), TExpect::Takes,
                             [&] { return State(AW); }, [&] { answer = AW.Stream(AK).Read(buf.data(), count); });
  if (r.Raised) return;
  TModel &m = AW.M[AK];
  const int64_t avail = std::max<int64_t>(0, int64_t(m.Bytes.size()) - m.Pos);
  const int32_t due = count <= 0 ? 0 : int32_t(std::min<int64_t>(count, avail));
  CALLFUZZ_RULE(answer == due, "a read answered " + Str(answer) + ", not " + Str(due));
  CALLFUZZ_RULE(std::equal(buf.begin(), buf.begin() + due, m.Bytes.begin() + (due ? m.Pos : 0)) && buf[size_t(due)] == 0xEE,
                "a read gave other bytes than the stream holds, or more");
  m.Pos += due;
}

void CallSeek(TChoices &AIn, TWorld &AW, int AK) {
  const uint16_t origin = uint16_t(AIn.Pick(3));
  const int64_t offset = AIn.Chance(4) ? int64_t(AIn.IntIn(-300, 300)) : int64_t(AIn.Pick(200)) - 100;
  if (offset > 70000 || offset < -70000) return; // positions stay within what one input may write
  int64_t answer = 0;
  const TOutcome r = Checked(AIn, (std::string("Seek on the ") + kKindNames[AK]).c_str(), TExpect::Takes,
                             [&] { return State(AW); }, [&] { answer = AW.Stream(AK).Seek(offset, origin); });
  if (r.Raised) return;
  TModel &m = AW.M[AK];
  const int64_t base = origin == soFromCurrent ? m.Pos : origin == soFromEnd ? int64_t(m.Bytes.size()) : 0;
  int64_t due = base + offset;
  if (due < 0) due = AK == kFile ? -1 : 0; // a file refuses a position before its start and stays
  CALLFUZZ_RULE(answer == due, "a seek answered " + Str(answer) + ", not " + Str(due));
  if (due >= 0) m.Pos = due;
}

void CallSetSize(TChoices &AIn, TWorld &AW, int AK) {
  TModel &m = AW.M[AK];
  const int64_t size = AIn.Chance(6) ? -int64_t(1 + AIn.Pick(4)) : int64_t(AIn.Pick(int(m.Bytes.size()) + 200));
  if (size > 0 && !Afford(uint64_t(size))) return;
  const bool refuse = AK == kFile && size < 0;
  const TOutcome r = Checked(AIn, (std::string("SetSize on the ") + kKindNames[AK]).c_str(), RefusedIf(refuse),
                             [&] { return State(AW); }, [&] { AW.Stream(AK).SetSize(size); });
  if (r.Raised) return;
  if (AK == kPlain) return; // the base class's sizing does nothing: the model stays
  const size_t n = size_t(std::max<int64_t>(size, 0));
  m.Bytes.resize(n, 0);
  m.Pos = std::min<int64_t>(m.Pos, int64_t(n));
}

// Copies from one stream into another, or into itself.
void CallCopy(TChoices &AIn, TWorld &AW, int AK) {
  const int from = AIn.Pick(kKinds);
  TModel &src = AW.M[from];
  const int pick = AIn.Pick(4);
  const int64_t count = pick == 0 ? 0 : pick == 1 ? -int64_t(1 + AIn.Pick(3)) : int64_t(AIn.Pick(int(src.Bytes.size()) + 16));
  if (!Afford(count > 0 ? uint64_t(count) : src.Bytes.size())) return;
  const bool whole = count == 0;
  const int64_t n = whole ? int64_t(src.Bytes.size()) : count;
  const int64_t readFrom = whole ? 0 : src.Pos;
  const bool shortRead = count < 0 || readFrom + n > int64_t(src.Bytes.size());
  int64_t answer = 0;
  TTrail::Note(std::string("CopyFrom ") + kKindNames[from] + " into " + kKindNames[AK] + " count " + Str(count));
  const TOutcome r = Checked(AIn, "CopyFrom", shortRead ? TExpect::Refuses : TExpect::Takes, [&] { return State(AW); },
                             [&] { answer = AW.Stream(AK).CopyFrom(AW.Stream(from), count); });
  if (r.Raised) {
    CALLFUZZ_RULE(r.FailedAlloc || r.What == "Stream read error",
                  "a copy of count " + Str(count) + " raised \"" + r.What + "\", not the stream's read error");
    return;
  }
  CALLFUZZ_RULE(answer == n, "a copy answered " + Str(answer) + ", not " + Str(n));
  const std::vector<uint8_t> bytes(src.Bytes.begin() + readFrom, src.Bytes.begin() + readFrom + n);
  src.Pos = readFrom + n;
  ModelWrite(AW.M[AK], bytes);
}

void CallClear(TChoices &AIn, TWorld &AW) {
  const TOutcome r = Checked(AIn, "Clear", TExpect::Takes, [&] { return State(AW); }, [&] { AW.Memory->Clear(); });
  if (r.Raised) return;
  AW.M[kMemory] = TModel{};
}

void CallSaveLoad(TChoices &AIn, TWorld &AW) {
  const bool bad = AIn.Chance(4);
  const std::string path = bad ? gDir + "/missing/saved.bin" : gDir + "/saved.bin";
  if (!bad) unlink(path.c_str());
  const TOutcome r = Checked(AIn, "SaveToFile", RefusedIf(bad), [&] { return State(AW); },
                             [&] { AW.Memory->SaveToFile(path); });
  if (r.Raised) {
    if (!bad) {
      unlink(path.c_str());
      AW.Saved = false;
    }
    struct stat st {};
    CALLFUZZ_RULE(bad || r.FailedAlloc || stat(path.c_str(), &st) != 0 || st.st_size == 0,
                  "a save that raised left a file with bytes");
    return;
  }
  TMemoryStream back;
  back.LoadFromFile(path);
  CALLFUZZ_RULE(back.Bytes() == AW.M[kMemory].Bytes, "a memory stream saved and loaded does not give its bytes back");
  TFileStream opened(path, fmOpenRead);
  CALLFUZZ_RULE(opened.FileName() == path && opened.GetSize() == int64_t(AW.M[kMemory].Bytes.size()),
                "a saved file's stream has another name or size");
  AW.Saved = true;
  AW.SavedBytes = AW.M[kMemory].Bytes;
}

// Loads the memory stream from the saved file, or from one that cannot be read whole.
void CallLoad(TChoices &AIn, TWorld &AW) {
  const int pick = AIn.Pick(4);
  const std::string path = pick == 0   ? gDir + "/saved.bin"
                           : pick == 1 ? gDir + "/missing/saved.bin"
                           : pick == 2 && !gShortFile.empty() ? gShortFile
                                                              : std::string("/proc/self/status"); // no end to seek
  const bool good = pick == 0 && AW.Saved;
  if (good && !Afford(AW.SavedBytes.size())) return;
  const TOutcome r = Checked(AIn, ("LoadFromFile " + path).c_str(), RefusedIf(!good), [&] { return State(AW); },
                             [&] { AW.Memory->LoadFromFile(path); });
  if (r.Raised) {
    // A file that is not there cannot be opened; one that opens but cannot be read whole is a read error.
    const bool missing = pick == 1 || (pick == 0 && !AW.Saved);
    const bool named = missing ? r.What.rfind("Cannot open file", 0) == 0 : r.What == "Stream read error";
    CALLFUZZ_RULE(r.FailedAlloc || named, "a load of " + path + " raised \"" + r.What + "\"");
    return;
  }
  AW.M[kMemory] = TModel{AW.SavedBytes, 0};
}

void CallIcon(TChoices &AIn, TWorld &AW, int AK) {
  TModel &m = AW.M[AK];
  if (AIn.Bool()) {
    const TOutcome r = Checked(AIn, "TIcon::SaveToStream", TExpect::Takes, [&] { return State(AW); },
                               [&] { AW.Icon.SaveToStream(AW.Stream(AK)); });
    if (!r.Raised) ModelWrite(m, AW.IconData);
    return;
  }
  // Loads from the position to the end. Bytes that are no icon are refused, the stream read to its end.
  const int64_t from = std::min<int64_t>(m.Pos, int64_t(m.Bytes.size()));
  const std::vector<uint8_t> slice(m.Bytes.begin() + from, m.Bytes.end());
  const std::string before = State(AW);
  const uint64_t failAt = AIn.FailAt();
  TTrail::Note("TIcon::LoadFromStream from the " + std::string(kKindNames[AK]) + " (" + Str(int64_t(slice.size())) +
               " bytes)" + (failAt ? " [allocation " + Str(int64_t(failAt)) + " fails]" : ""));
  const TOutcome r = Run(failAt, [&] { AW.Icon.LoadFromStream(AW.Stream(AK)); });
  if (!r.Raised) {
    CALLFUZZ_RULE(AW.Icon.Data() == slice, "a loaded icon does not hold the bytes it was read from");
    AW.IconData = slice;
    AW.IconW = AW.Icon.Width(), AW.IconH = AW.Icon.Height();
    m.Pos = int64_t(m.Bytes.size());
    if (slice.size() >= 8 && slice.size() > 62) {
      const int w = slice[6] ? slice[6] : 256, h = slice[7] ? slice[7] : 256;
      if (slice == MakeIcon(w, h, slice[62]))
        CALLFUZZ_RULE(AW.IconW == w && AW.IconH == h, "a made icon loads at another size");
    }
    return;
  }
  CALLFUZZ_RULE(r.FailedAlloc || std::string(r.What) == "Icon image is not valid",
                "an icon load raised \"" + r.What + "\"");
  if (!r.FailedAlloc && slice.size() > 62) {
    const int w = slice[6], h = slice[7];
    CALLFUZZ_RULE(!(w > 0 && h > 0 && slice == MakeIcon(w, h, slice[62])), "a well-made icon file was refused");
  }
  // The icon is as it was; the stream was read to its end unless the read itself failed.
  CALLFUZZ_RULE(AW.Icon.Data() == AW.IconData, "a refused icon load changed the icon");
  if (r.FailedAlloc) {
    CALLFUZZ_RULE(State(AW) == before || Observe(AW, AK).Pos == int64_t(m.Bytes.size()),
                  "an icon load that ran out of memory moved the stream elsewhere than its end");
    m.Pos = Observe(AW, AK).Pos;
  } else if (!slice.empty()) {
    m.Pos = int64_t(m.Bytes.size());
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char dir[] = "/tmp/kv-fuzz-streams-XXXXXX";
  if (!mkdtemp(dir)) abort();
  gDir = dir;
  for (const char *path : {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const off_t size = lseek(fd, 0, SEEK_END);
    char buf[8192];
    const ssize_t got = size > 0 && size <= off_t(sizeof buf) ? pread(fd, buf, sizeof buf, 0) : -1;
    close(fd);
    if (got >= 0 && got < size) {
      gShortFile = path;
      break;
    }
  }
  atexit([] {
    unlink((gDir + "/stream.bin").c_str());
    unlink((gDir + "/saved.bin").c_str());
    rmdir(gDir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TTrail::Clear();
  ResetBudget();
  TChoices in(AData, ASize);
  TWorld world;
  unlink((gDir + "/saved.bin").c_str());
  const std::string path = gDir + "/stream.bin";
  world.File = std::make_unique<TFileStream>(path, fmCreate);
  CALLFUZZ_RULE(world.File->FileName() == path && world.File->Handle() >= 0, "the file stream's name or handle");
  CheckModel(world, "the start");
  int steps = 0;
  while (in.More() && steps++ < 120) {
    const int op = in.Pick(12);
    const int k = in.Pick(kKinds);
    switch (op) {
    case 0:
    case 1: CallWrite(in, world, k); break;
    case 2:
    case 3: CallRead(in, world, k); break;
    case 4:
    case 5: CallSeek(in, world, k); break;
    case 6: CallSetSize(in, world, k); break;
    case 7: CallCopy(in, world, k); break;
    case 8: CallClear(in, world); break;
    case 9:
      if (in.Chance(3))
        CallLoad(in, world);
      else
        CallSaveLoad(in, world);
      break;
    default: CallIcon(in, world, k); break;
    }
    CheckModel(world, "a call");
  }
  return 0;
}
