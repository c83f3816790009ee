// The run-time library's stream classes: the abstract TStream, a file stream and a memory stream.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/SysUtils.h"

constexpr uint16_t soFromBeginning = 0;
constexpr uint16_t soFromCurrent = 1;
constexpr uint16_t soFromEnd = 2;

class TStream {
public:
  virtual ~TStream() = default;
  // Reads up to ACount bytes; answers the number read (0 at the end).
  virtual int32_t Read(void *ABuffer, int32_t ACount) = 0;
  // Writes up to ACount bytes; answers the number written.
  virtual int32_t Write(const void *ABuffer, int32_t ACount) = 0;
  // Moves the position; answers the new one.
  virtual int64_t Seek(int64_t AOffset, uint16_t AOrigin) = 0;
  virtual void SetSize(int64_t ANewSize);

  int64_t GetPosition() { return Seek(0, soFromCurrent); }
  void SetPosition(int64_t APos) { Seek(APos, soFromBeginning); }
  virtual int64_t GetSize();

  // All or nothing: raise EReadError "Stream read error" / EWriteError "Stream write error".
  void ReadBuffer(void *ABuffer, int64_t ACount);
  void WriteBuffer(const void *ABuffer, int64_t ACount);
  // Copies ACount bytes from ASource's position (the whole of ASource from its start when ACount is 0); a
  // negative count raises EReadError and moves nothing.
  int64_t CopyFrom(TStream &ASource, int64_t ACount);
};

// File open modes: a creation flag or an access mode.
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareDenyNone = 0x0040;

class TFileStream : public TStream {
public:
  // Raises EFCreateError "Cannot create file \"%s\". %s" or EFOpenError "Cannot open file \"%s\". %s".
  TFileStream(const std::string &AFileName, uint16_t AMode);
  ~TFileStream() override;
  int32_t Read(void *ABuffer, int32_t ACount) override;
  int32_t Write(const void *ABuffer, int32_t ACount) override;
  int64_t Seek(int64_t AOffset, uint16_t AOrigin) override;
  void SetSize(int64_t ANewSize) override;
  const std::string &FileName() const { return FFileName; }
  int Handle() const { return FFd; }

private:
  std::string FFileName;
  int FFd = -1;
};

class TMemoryStream : public TStream {
public:
  int32_t Read(void *ABuffer, int32_t ACount) override;
  int32_t Write(const void *ABuffer, int32_t ACount) override;
  int64_t Seek(int64_t AOffset, uint16_t AOrigin) override;
  void SetSize(int64_t ANewSize) override;
  int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
  void *Memory() { return FData.data(); }
  const std::vector<uint8_t> &Bytes() const { return FData; }
  void Clear() {
    FData.clear();
    FPosition = 0;
  }
  void LoadFromFile(const std::string &AFileName);
  void SaveToFile(const std::string &AFileName);

private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};
