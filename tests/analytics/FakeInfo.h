// Test support for the analytics framework: metadata records, and a fake info class whose behaviour its
// record chooses ("Data" keys: "Checkable" (Boolean, True), "Zones" (Integer, 0: nothing to draw),
// "RaiseOnDraw", "RaiseOnCreate"), which logs what is made, drawn and freed. Fake classes are registered
// under names of their own ("TestFake..."), never under a name of the family table, and leave the registry as
// the start list made it when the scope that registered them ends.
#pragma once
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/ZRMotionInfo.h"
#include "runtime/data/ZRData.h"

namespace analyticstest {

// A record of metadata class AClass with a "Data" node holding AVersion (when not 0) and one marker item, so
// that "Data" is never empty.
inline ZRPtr<IZRData> Record(const std::string &AClass, uint32_t AVersion = 0) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", AClass);
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  data->WriteInteger("Marker", 1);
  if (AVersion) data->WriteInteger("Version", int32_t(AVersion));
  return record;
}

// What the fakes did, in order: "make NAME", "draw NAME", "free NAME" (NAME: the record's "Data"."Name").
class TFakeLog {
public:
  static TFakeLog &Get() {
    static TFakeLog log;
    return log;
  }
  void Add(std::string AText) {
    std::lock_guard g(FLock);
    FLines.push_back(std::move(AText));
  }
  std::vector<std::string> Take() {
    std::lock_guard g(FLock);
    return std::exchange(FLines, {});
  }

private:
  std::mutex FLock;
  std::vector<std::string> FLines;
};

class IFakeInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = TGUID::Parse("{6A1C0F52-2B7E-4C0B-9E3A-1D2C3B4A5F60}");
  virtual std::string Name() = 0;
};

class TFakeInfo : public TZRMotionInfo, public virtual IFakeInfo {
public:
  ZR_INTERFACE_TABLE(TZRMotionInfo, IFakeInfo)
  TFakeInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData, const ZRPtr<IInterface> &AFrame)
      : TZRMotionInfo(AClass, AData, AFrame) {
    const ZRPtr<IZRData> data = AData->ReadZRData("Data");
    FName = data->ReadString("Name", "fake");
    FCheckable = data->ReadBoolean("Checkable", true);
    FZones = data->ReadInteger("Zones", 0);
    FRaiseOnDraw = data->ReadBoolean("RaiseOnDraw", false);
    if (data->ReadBoolean("RaiseOnCreate", false)) {
      TFakeLog::Get().Add("raise " + FName);
      throw std::runtime_error("malformed " + FName);
    }
    TFakeLog::Get().Add("make " + FName);
  }
  std::string Name() override { return FName; }
  bool Checkable() override { return FCheckable; }
  bool ContainDataToDraw() override { return FZones > 0; }
  void Draw(TZRDirectX *, const TZRMotionInfoRenderingData &) override {
    if (FRaiseOnDraw) throw std::runtime_error("draw failed");
    TFakeLog::Get().Add("draw " + FName);
  }

protected:
  ~TFakeInfo() override { TFakeLog::Get().Add("free " + FName); }

private:
  std::string FName;
  bool FCheckable = true;
  int32_t FZones = 0;
  bool FRaiseOnDraw = false;
};

inline const TZRMotionInfoClass FakeInfoClass{.MotionInfoClassName = "TestFake",
                                              .ClassName = "TFakeInfo",
                                              .InterfaceID = IFakeInfo::IID,
                                              .Create = &ConstructMotionInfo<TFakeInfo>};
inline const TZRMotionInfoClass OtherFakeInfoClass{.MotionInfoClassName = "TestFakeOther",
                                                   .ClassName = "TFakeInfo",
                                                   .InterfaceID = IFakeInfo::IID,
                                                   .Create = &ConstructMotionInfo<TFakeInfo>};

// A fake record: class AClass, "Data" with the name and the given switches.
struct TFakeKeys {
  std::string Name = "fake";
  bool Checkable = true;
  int32_t Zones = 0;
  bool RaiseOnDraw = false;
  bool RaiseOnCreate = false;
};
inline ZRPtr<IZRData> FakeRecord(const std::string &AClass, const TFakeKeys &K) {
  ZRPtr<IZRData> record = Record(AClass);
  ZRPtr<IZRData> data = record->ReadZRData("Data");
  data->WriteString("Name", K.Name);
  data->WriteBoolean("Checkable", K.Checkable);
  data->WriteInteger("Zones", K.Zones);
  data->WriteBoolean("RaiseOnDraw", K.RaiseOnDraw);
  data->WriteBoolean("RaiseOnCreate", K.RaiseOnCreate);
  return record;
}

// Registers the fake classes for the test; the registry is started afresh afterwards.
class TFakeClassesScope {
public:
  TFakeClassesScope() {
    RegisterMotionInfoClass(FakeInfoClass);
    RegisterMotionInfoClass(OtherFakeInfoClass);
    TFakeLog::Get().Take();
  }
  ~TFakeClassesScope() { RegisterAnalyticsUnits(); }
};

} // namespace analyticstest
