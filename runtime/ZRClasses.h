// Small building blocks of the runtime: the in-house base classes of plain and reference-counted
// objects, three streams over memory (a caller's fixed buffer, a byte string, a shared byte array), a
// reference-counted event, and the process-wide 64-bit millisecond tick count.
#pragma once
#include <cstdint>
#include <string>
#include <typeinfo>

#include "lists/ZRList.h"
#include "platform/win/Classes.h"
#include "platform/win/Handles.h"
#include "platform/win/Interface.h"
#include "platform/win/SourceLocation.h"
#include "platform/win/SyncObjs.h"
#include "platform/win/SysUtils.h"

class IZRData;

// The class name of an object's dynamic type as written in the source ("TZRList<int>").
std::string ZRClassNameOf(const std::type_info &AType);

// The in-house base of plain objects.
class TZRObject {
public:
  virtual ~TZRObject() = default;
  std::string ClassName() const { return ZRClassNameOf(typeid(*this)); }
  // Writes "ClassName.Method" to the debug log, naming the method that called it.
  virtual void DebugTrace(TZRSourceLocation ACaller = TZRSourceLocation::current());
  // A snapshot for diagnostics: a new container holding the text item "ClassName"; descendants add to it.
  virtual ZRPtr<IZRData> GetDebugData();
};

class IZRInterface : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{101BE88B-4028-46BC-8F0F-57128F39FF86}");
  virtual std::string GetClassName() = 0;
  virtual ZRPtr<IZRData> GetDebugData() = 0;
};

// The in-house base of reference-counted objects.
class TZRInterfacedObject : public TInterfacedObject, public virtual IZRInterface {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRInterface)
  std::string GetClassName() override { return ZRClassNameOf(typeid(*this)); }
  // A new container holding the text item "ClassName"; descendants add to it.
  ZRPtr<IZRData> GetDebugData() override;
  // Writes "ClassName.Method" to the debug log, naming the method that called it.
  virtual void DebugTrace(TZRSourceLocation ACaller = TZRSourceLocation::current());

protected:
  ~TZRInterfacedObject() override = default;
};

// ---- Streams -------------------------------------------------------------------------------------------

// A stream over a caller's buffer of fixed size, which it never owns or frees. Positions and sizes are
// signed 32-bit.
class TZRStaticBufferStream : public TStream {
public:
  ZR_DECLARE_EXCEPTION(EZRStaticBufferStream, Exception);

  TZRStaticBufferStream(void *ABuffer, int32_t ASize) { SetBuffer(ABuffer, ASize); }
  void SetBuffer(void *ABuffer, int32_t ASize);

  // Reads what is left, at most ACount bytes.
  int32_t Read(void *ABuffer, int32_t ACount) override;
  // Raises "Static buffer overwrite" and writes nothing when the bytes do not fit.
  int32_t Write(const void *ABuffer, int32_t ACount) override;
  // The position is clamped to 0..size.
  int64_t Seek(int64_t AOffset, uint16_t AOrigin) override;
  // Always raises "Invalid operation: SetSize".
  void SetSize(int64_t ANewSize) override;

  // The caller's buffer, for readers that parse it in place.
  void *Memory() const { return FBuffer; }
  int32_t Size() const { return FSize; }

private:
  uint8_t *FBuffer = nullptr;
  int32_t FSize = 0;
  int32_t FPosition = 0;
};

// A stream over a byte string that it owns; writing grows the string at its end.
class TZRStringStream : public TStream {
public:
  explicit TZRStringStream(std::string AString = {}) : FDataString(std::move(AString)) {}

  int32_t Read(void *ABuffer, int32_t ACount) override;
  int32_t Write(const void *ABuffer, int32_t ACount) override;
  int64_t Seek(int64_t AOffset, uint16_t AOrigin) override;
  void SetSize(int64_t ANewSize) override;

  // The whole content in one write that must complete; an empty content writes nothing.
  void SaveToStream(TStream &AStream);
  // Creates (or replaces) the file with the content.
  void SaveToFile(const std::string &FileName);

  const std::string &DataString() const { return FDataString; }

private:
  std::string FDataString;
  int32_t FPosition = 0;
};

// A stream over a shared byte array: writing inside its length changes the shared bytes; growing or
// resizing it gives the stream an array of its own.
class TZRByteStream : public TStream {
public:
  explicit TZRByteStream(TZRArray<uint8_t> ABytes = {}) : FBytes(std::move(ABytes)) {}

  int32_t Read(void *ABuffer, int32_t ACount) override;
  int32_t Write(const void *ABuffer, int32_t ACount) override;
  int64_t Seek(int64_t AOffset, uint16_t AOrigin) override;
  void SetSize(int64_t ANewSize) override;

  void SaveToStream(TStream &AStream);
  void SaveToFile(const std::string &FileName);

  const TZRArray<uint8_t> &Bytes() const { return FBytes; }
  // Sets the array and position 0.
  void SetBytes(TZRArray<uint8_t> ABytes);

private:
  TZRArray<uint8_t> FBytes;
  int32_t FPosition = 0;
};

// ---- Events --------------------------------------------------------------------------------------------

class IEvent : public virtual IZRInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{EADF6110-3AA3-44F8-9236-7BD267EC899D}");
  virtual void SetEvent() = 0;
  virtual void ResetEvent() = 0;
  virtual TWaitResult WaitFor(uint32_t ATimeout) = 0;
  virtual TWaitResult WaitForEver() = 0;
  virtual HANDLE GetHandle() = 0;
};

// A reference-counted platform event; the handle is closed with the object. Failures of the platform
// calls are not reported; a wait then answers wrError.
class TZRInterfacedEvent : public TZRInterfacedObject, public virtual IEvent {
public:
  enum TZRResetMode { rmAutomaticReset, rmManualReset };

  // Security attributes and names are accepted for the signature's sake; events are never shared by name.
  TZRInterfacedEvent(SECURITY_ATTRIBUTES *AEventAttributes, bool AManualReset, bool AInitialState,
                     const std::string &AName);
  TZRInterfacedEvent(bool AManualReset, bool AInitialState);
  TZRInterfacedEvent(TZRResetMode AResetMode, bool AInitialState);
  ZR_INTERFACE_TABLE(TZRInterfacedObject, IEvent)

  void SetEvent() override;
  void ResetEvent() override;
  TWaitResult WaitFor(uint32_t ATimeout) override;
  TWaitResult WaitForEver() override { return WaitFor(INFINITE); }
  HANDLE GetHandle() override { return FHandle; }
  HANDLE Handle() const { return FHandle; }

protected:
  ~TZRInterfacedEvent() override;

private:
  HANDLE FHandle = nullptr;
};

// ---- 64-bit tick count -------------------------------------------------------------------------------

// A process-wide millisecond count built from the platform's 32-bit tick count: the high word counts the
// wraps of the 32-bit count. It starts at 2^32 plus the tick count and stays monotonic as long as it is
// read at least once in every wrap period (about 49.7 days). The unit's initialisation starts it.
class TZRTickCount64 {
public:
  static void InitTickCount64();
  static int64_t GetTickCount64();

private:
  TZRTickCount64() = delete;
};
