// The video frame: one frame of a camera stream as the codec library receives it, with its compressed
// picture (or layers), times and identifiers, its place in the chain of reference frames, its analytics
// metadata, and, once somebody asks for a picture, its decoders and decoded pictures. Frames are pooled and
// decode on demand along their reference chain; pictures are cached per rotation, pixel format and scale.
//
// Also here: the frame's metadata list, its alerts, the last-reference table the stream parser keeps, the
// scale-level helpers, and the hook through which the analytics subsystem turns metadata records into
// analytics objects.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lists/ZRInterfacePool.h"
#include "lists/ZRMem.h"
#include "platform/win/Gdi.h"
#include "platform/win/SyncObjs.h"
#include "runtime/UTCTime.h"
#include "runtime/ZRExceptions.h"
#include "runtime/ZRLockGuard.h"
#include "runtime/ZRSyncObjs.h"
#include "runtime/data/ZRData.h"
#include "video/ZRCameraCommon.h"
#include "video/ZRImage.h"
#include "video/ZRMMFContainer.h"
#include "video/ZRVideoCodec.h"

class IZRVideoFrame;

// ---- Enumerations --------------------------------------------------------------------------------------------

enum TZRVideoFrameFlag : uint8_t { vffReversePlayback, vffUseMMF, vffPreDecompress, vffDropped };
// A set of TZRVideoFrameFlag: bit n is value n.
using TZRVideoFrameFlags = uint8_t;
constexpr TZRVideoFrameFlags FrameFlags(std::initializer_list<TZRVideoFrameFlag> AFlags) {
  TZRVideoFrameFlags set = 0;
  for (TZRVideoFrameFlag f : AFlags) set = TZRVideoFrameFlags(set | (1u << f));
  return set;
}

enum TZRVideoFrameType : uint8_t { vftImage, vftLossOfSignal };
enum TZRVideoFrameLossType : uint8_t { vflLossOfCamera, vflLossOfServer };
ZR_ENUM_TYPE_INFO(TZRVideoFrameLossType, vflLossOfCamera, vflLossOfServer);
enum TZRVideoFrameFieldType : uint8_t { vffFullFrame, vffOddField, vffEvenField };
ZR_ENUM_TYPE_INFO(TZRVideoFrameFieldType, vffFullFrame, vffOddField, vffEvenField);

ZR_DECLARE_EXCEPTION(EZRVideoMonitoringException, ZRException);

// ---- Scale levels --------------------------------------------------------------------------------------------

// Pictures are kept at four levels (1, 2, 4, 8); a level is clamped to 1..8 and mapped to its index 0..3.
constexpr int32_t ScaleLevelCount = 4;
int32_t ScaleLevelIndex(int32_t ALevel);
// A power-of-two factor for showing a picture of ASource in ATarget. A picture so small that its halved width
// is 0 counts as factor 1.
int32_t GetScaleDownFactor(const SIZE &ASource, const SIZE &ATarget, bool AAllowOneMore);

// ---- Analytics objects ---------------------------------------------------------------------------------------

// The analytics subsystem registers its factory here at start-up: it builds the analytics object (an
// IZRMotionInfo of that subsystem, handed over as IInterface) of one detector's metadata record of a frame,
// or nil. Without a factory no object is built.
using TZRCreateMotionInfoProc = ZRPtr<IInterface> (*)(const ZRPtr<IZRData> &AData,
                                                     const ZRPtr<IInterface> &ASourceVideoFrame);
void SetCreateMotionInfoProc(TZRCreateMotionInfoProc AProc);
// The registered factory's object; nil without a factory, and when the factory raises.
ZRPtr<IInterface> CreateFrameMotionInfo(const ZRPtr<IZRData> &AData, const ZRPtr<IInterface> &ASourceVideoFrame);

// ---- Metadata list ---------------------------------------------------------------------------------------------

struct TZRVideoFrameMotionInfoItem {
  ZRPtr<IZRData> Data;
  ZRPtr<IInterface> MotionInfo;
  // The thread that builds the entry's object now; none while no build runs. An object being built may ask
  // the frame for another detector's object, and a chain of such requests may come back to this entry: that
  // request answers nil (the entry has no object yet), so every chain of records ends. Builds run under the
  // list's lock, so another thread waits for the build instead of seeing the mark.
  std::thread::id Building;
};

using TZROnRequestVideoFrame = std::function<void(ZRPtr<IInterface> &ASourceVideoFrame)>;

// One entry per detector: its metadata record for this frame and, once asked for, the analytics object
// built from it. A copy shares the lock, the handler and the entries with its original, so objects built
// through a copy are visible in the frame and the other way round; adding an entry gives the list that adds
// it entries of its own, as appending to a shared array does.
class TZRVideoFrameMotionInfos {
public:
  void SetLock(const ZRPtr<TCriticalSection> &ALock) { FLock = ALock; }
  void SetOnRequestVideoFrame(TZROnRequestVideoFrame AHandler) { FOnrequestVideoFrame = std::move(AHandler); }
  // Empties the entries (no lock); the lock and the handler stay.
  void Clear();
  int32_t MotionInfoCount();
  // The first entry of the detector, -1 when none (no lock).
  int32_t IndexOfMotionInfo(const TGUID &ADetectorID) const;
  bool Exists(const TGUID &ADetectorID) const;
  ZRPtr<IInterface> GetMotionInfo(const TGUID &ADetectorID);
  // The entry's object, built on first request; nil when its record names no known class (then each
  // request tries again), for an index outside the entries, and while the calling thread builds it (a request
  // made from inside its own build). Another thread's request waits for a build under way.
  ZRPtr<IInterface> GetMotionInfoByIndex(int32_t AIndex);
  ZRPtr<IZRData> GetMotionInfoData(const TGUID &ADetectorID);
  // No lock; nil outside the entries.
  ZRPtr<IZRData> GetMotionInfoDataByIndex(int32_t AIndex) const;
  std::string GetMotionInfoIDName(const TGUID &ADetectorID);
  std::string GetMotionInfoIDNameByIndex(int32_t AIndex) const;
  std::vector<TGUID> GetMotionInfoIDs();
  // Appends an entry even when the detector already has one.
  void AddMotionInfoData(const TGUID &ADetectorID, const std::string &ADetectorIDName,
                         const ZRPtr<IZRData> &AMotionInfoData);
  // The detector's first entry takes the new identifier, name and record and loses its object; without an
  // entry one is appended under the new identifier.
  void UpdateMotionInfo(const TGUID &ADetectorID, const TGUID &ANewDetectorID, const std::string &ANewDetectorIDName,
                        const ZRPtr<IZRData> &ANewMotionInfoData);
  // One nested item per entry with data, named by the entry's name, in entry order.
  ZRPtr<IZRData> SaveToZRData();
  // The same for the listed detectors only, in list order.
  ZRPtr<IZRData> SaveToZRData(const std::vector<TGUID> &AMotionInfoEnabled);

private:
  struct TEntries {
    TEntries() = default;
    // A copy builds nothing yet: a build under way belongs to the entries it started in.
    TEntries(const TEntries &AOther);
    TEntries &operator=(const TEntries &) = delete;
    std::vector<TZRVideoFrameMotionInfoItem> Items;
    std::vector<TGUID> IDs;
    std::vector<std::string> Names;
  };
  // Taken by TZRLockGuard.
  void Lock() const;
  void Unlock() const;
  friend struct ZRLockGuardDetail::TLockPair;

  static const std::shared_ptr<TEntries> FNoEntries;
  ZRPtr<TCriticalSection> FLock;
  std::shared_ptr<TEntries> FEntries = std::make_shared<TEntries>();
  TZROnRequestVideoFrame FOnrequestVideoFrame;
};

struct TZRVideoFrameAlerts {
  std::vector<TGUID> Alerts;
  bool IsAlerting(const TGUID &ADetectorID) const;
};

// ---- Last reference frame per temporal layer ---------------------------------------------------------------

// For each temporal layer the last reference frame, so that each new frame of a sample finds the frame it is
// decoded on top of. Layers are 0..MaxTemporalID; other layers are never stored and find nothing.
class TZRLastReferenceFramesForTemporalIDs {
public:
  static constexpr int32_t MaxTemporalID = 7;
  struct TTemporalIDItem {
    bool Dropped = false;
    ZRPtr<IZRVideoFrame> ReferenceFrame;
  };

  TZRLastReferenceFramesForTemporalIDs() = default;
  void Clear();
  // Only a reference frame is stored, under its temporal layer.
  void SetReferenceFrame(const ZRPtr<IZRVideoFrame> &AVideoFrame);
  void DropReferenceFrame(int32_t ATemporalID);
  // The last reference frame of the layer or of the nearest lower layer that has one; nil when a dropped
  // layer comes first, or when none has one.
  ZRPtr<IZRVideoFrame> GetLastReferenceFrameForTemporalID(int32_t ATemporalID);
  int32_t Count();

private:
  // The table becomes ATemporalID + 1 entries long (dropping every higher layer's entry), and the layer's
  // entry holds AFrame, marked dropped when that is nil.
  void SetItem(int32_t ATemporalID, const ZRPtr<IZRVideoFrame> &AFrame);

  TSpinLock FLock{true};
  std::vector<TTemporalIDItem> FTemporalIDs;
};

// ---- The frame interface ---------------------------------------------------------------------------------------

class IZRVideoFrame : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{94D60AC6-6F88-475F-8DC8-911B3ABAFB13}");
  virtual ZRPtr<IZRDataPool> GetDataPool() = 0;
  virtual TUTCTime GetImageTime() = 0;
  virtual TUTCTime GetReceiveTime() = 0;
  virtual int32_t GetFrameID() = 0;
  virtual bool IsPreAlarmFrame() = 0;
  virtual bool IsPostAlarmFrame() = 0;
  virtual TZRVideoFrameType GetFrameType() = 0;
  virtual TZRVideoFrameLossType GetLossType() = 0;
  virtual TZRVideoFrameFieldType GetFieldType() = 0;
  virtual ZRPtr<IZRVideoFrame> GetKeyFrame() = 0;
  virtual ZRPtr<IZRVideoFrame> GetReferenceFrame() = 0;
  virtual TUTCTime GetKeyFrameImageTime() = 0;
  virtual TUTCTime GetReferenceFrameImageTime() = 0;
  virtual TZRVideoFormat GetVideoFormat() = 0;
  virtual int32_t GetTemporalID() = 0;
  virtual ZRPtr<IZRMem> GetFrame() = 0;
  virtual int32_t GetOriginalWidth() = 0;
  virtual int32_t GetOriginalHeight() = 0;
  virtual int32_t GetRotatedWidth() = 0;
  virtual int32_t GetRotatedHeight() = 0;
  virtual bool IsHeightDoubled() = 0;
  virtual int32_t GetPixelCount() = 0;
  virtual TZRVideoFrameAlerts GetAlerts() = 0;
  virtual TZRVideoFrameMotionInfos GetMotionInfos() = 0;
  virtual int32_t GetOriginalSize() = 0;
  virtual int32_t GetCurrentSize() = 0;
  virtual int32_t GetOriginalSpeedInBps() = 0;
  virtual int32_t GetCurrentSpeedInBps() = 0;
  virtual double GetCurrentFPS() = 0;
  virtual int32_t GetLayerCount() = 0;
  virtual std::vector<int32_t> GetLayerSizes() = 0;
  virtual TZRMemArray GetLayers() = 0;
  virtual int32_t GetMaxScaleDown() = 0;
  virtual bool IsEPTZTurnedOn() = 0;
  virtual ZRPtr<IZRData> GetDisplaySettingsData() = 0;
  virtual TZRCameraDisplaySettings GetDisplaySettings() = 0;
  virtual void SetMotionInfoData(const TGUID &ADetectorID, const std::string &AName, const ZRPtr<IZRData> &AData,
                                 bool AReplace) = 0;
  virtual void FreeImages(int32_t AScaleDown, const std::vector<TZRPixelFormat> &APixelFormats, bool ARecursive,
                          bool AFreeDecoders) = 0;
  virtual void FreeImagesOfFormat(int32_t AScaleDown, TZRPixelFormat APixelFormat, bool ARecursive,
                                  bool AFreeDecoders) = 0;
  virtual void FreeImagesAllLevels(const std::vector<TZRPixelFormat> &APixelFormats, bool ARecursive) = 0;
  virtual void FreeImagesAllLevelsOfFormat(TZRPixelFormat APixelFormat, bool ARecursive) = 0;
  virtual void FreeReferenceImages(const std::vector<TZRPixelFormat> &APixelFormats) = 0;
  virtual bool IsKeyFrame() = 0;
  virtual bool IsReferenceFrame() = 0;
  virtual bool IsToStoreFrame() = 0;
  virtual bool IsReducedFPS() = 0;
  virtual ZRPtr<IZRImage> GetImageOfFormat(TZRPixelFormat APixelFormat, bool ARotated) = 0;
  virtual ZRPtr<IZRImage> FindCachedImage(TZRPixelFormat APixelFormat, bool ARotated) = 0;
  virtual ZRPtr<IZRImage> FindCachedImageOfFormats(const std::vector<TZRPixelFormat> &APixelFormats,
                                                   bool ARotated) = 0;
  virtual ZRPtr<IZRImage> GetImage(int32_t AScaleDown, TZRPixelFormat APixelFormat, bool ARotated, bool AExactScale,
                                   bool ADropReferenceImage) = 0;
  virtual ZRPtr<IZRImage> GetImageByRequest(const TZRImageRequest &ARequest, SwsContext **AScaleCtx) = 0;
  virtual ZRPtr<IZRImage> GetImageForSize(const SIZE &ASize, TZRPixelFormat APixelFormat, bool ARotated) = 0;
  virtual ZRPtr<IZRImage> GetImageForWidth(int32_t AWidth, TZRPixelFormat APixelFormat, bool ARotated) = 0;
  virtual ZRPtr<IZRMem> GetRecompressedFrame(int32_t AScaleDown) = 0;
  virtual ZRPtr<IZRData> GetLog() = 0;
  virtual bool IsStandardCodecFormat() = 0;
  virtual bool HasFlags(TZRVideoFrameFlags AFlags) = 0;
  virtual TZRVideoFrameFlags AddFlags(TZRVideoFrameFlags AFlags) = 0;
  virtual void SetGOPSize(int32_t AValue) = 0;
  virtual bool HasDecodersReferenceFrame() = 0;
  virtual void ClearDecodersReferenceFrame() = 0;
  virtual ZRPtr<IZRVideoDecoder> GetDecoder(TZRPixelFormat APixelFormat, int32_t ALevelIndex, bool ATake) = 0;
  virtual void UpdateStreamInfo(int32_t ASpeedInBps, double AFPS, const ZRPtr<IZRVideoFrame> &APreviousKeyFrame) = 0;
};

class IZRVideoFramePool : public virtual IZRInterfacePool {
public:
  static constexpr TGUID IID = TGUID::Parse("{51F3C289-5A55-470F-A589-2C162DCC890B}");
  virtual ZRPtr<IZRVideoFrame> GetVideoFrame() = 0;
};

// ---- The frame ----------------------------------------------------------------------------------------------

class TZRVideoFrame : public TZRInterfacedPoolObject, public virtual IZRVideoFrame {
public:
  // Pixel-format codes -1..10 and level indexes 0..3 address the caches.
  static constexpr int32_t FormatSlots = 12;

  struct TData {
    ZRPtr<IZRDataPool> FZRDataPool;
    ZRPtr<IZRVideoFrame> FKeyFrame;
    ZRPtr<IZRVideoFrame> FReferenceFrame;
    std::array<std::array<ZRPtr<IZRVideoDecoder>, ScaleLevelCount>, FormatSlots> FDecoders{};
    ZRPtr<IZRVideoFrame> FDecodersReferenceFrame;
    std::array<std::array<std::array<ZRPtr<IZRImage>, ScaleLevelCount>, FormatSlots>, 4> FImages{};
    bool FCorrupt = false;
    TUTCTime FImageTime = 0;
    TUTCTime FReceiveTime = 0;
    int32_t FFrameID = 0;
    bool FIsPreAlarmFrame = false;
    bool FIsPostAlarmFrame = false;
    bool FEPTZTurnedOn = false;
    TZRVideoFrameType FFrameType = vftImage;
    TZRVideoFrameLossType FLossType = vflLossOfCamera;
    TZRVideoFrameFieldType FFieldType = vffFullFrame;
    TZRVideoFormat FVideoFormat = 0;
    std::vector<int32_t> FLayerSizes;
    TZRMemArray FLayers;
    int32_t FTemporalID = 0;
    bool FIsReferenceFrame = false;
    bool FIsKeyFrame = false;
    bool FToStoreFrame = false;
    bool FReducedFPS = false;
    TZRVideoFrameAlerts FAlerts;
    int32_t FOriginalSize = 0;
    int32_t FCurrentSize = 0;
    int32_t FOriginalSpeedInBps = 0;
    int32_t FCurrentSpeedInBps = 0;
    double FCurrentFPS = 0;
    int32_t FOriginalWidth = 0, FOriginalHeight = 0;
    int32_t FRotatedWidth = 0, FRotatedHeight = 0;
    ZRPtr<IZRData> FLog;
    int32_t FScaleDownShift = 0;
    int32_t FMaxScaleDown = 0;
    int32_t FOriginalLayerCount = 0;
    std::array<ZRPtr<IZRMem>, 3> FRecompressedFrames{};
    int32_t FMaxRecompressScaleDown = 0;
    TZRCameraDisplaySettings FDisplaySettings;
    std::array<std::array<ZRPtr<IZRMMFContainer>, ScaleLevelCount>, FormatSlots> FMMFs{};
    std::atomic<TZRVideoFrameFlags> FFlags{0};
    int32_t FGOPSize = 0;

    // Every field back to its zero value.
    void Clear();
  };

  explicit TZRVideoFrame(const ZRPtr<IZRInterfacePool> &APool);
  ZR_INTERFACE_TABLE(TZRInterfacedPoolObject, IZRVideoFrame)

  // The frame behind an interface of this implementation (nil for nil or another implementation).
  static TZRVideoFrame *FromInterface(IZRVideoFrame *AFrame);

  void InitPoolObject() override;
  void ClearPoolObject() override;

  // The block as the frame's compressed frame: its header is parsed (custom frames), or its format read.
  void SetFrame(const ZRPtr<IZRMem> &AFrame);
  TData &Data() { return FData; }
  TCriticalSection &Lock() { return *FLock; }
  int32_t GetOriginalLayerCount();
  int32_t GetScaleDownShift();
  bool IsCorrupt();

  // --- IZRVideoFrame ---
  ZRPtr<IZRDataPool> GetDataPool() override;
  TUTCTime GetImageTime() override { return FData.FImageTime; }
  TUTCTime GetReceiveTime() override { return FData.FReceiveTime; }
  int32_t GetFrameID() override { return FData.FFrameID; }
  bool IsPreAlarmFrame() override { return FData.FIsPreAlarmFrame; }
  bool IsPostAlarmFrame() override { return FData.FIsPostAlarmFrame; }
  TZRVideoFrameType GetFrameType() override { return FData.FFrameType; }
  TZRVideoFrameLossType GetLossType() override { return FData.FLossType; }
  TZRVideoFrameFieldType GetFieldType() override { return FData.FFieldType; }
  ZRPtr<IZRVideoFrame> GetKeyFrame() override { return FData.FKeyFrame; }
  ZRPtr<IZRVideoFrame> GetReferenceFrame() override { return FData.FReferenceFrame; }
  TUTCTime GetKeyFrameImageTime() override;
  TUTCTime GetReferenceFrameImageTime() override;
  TZRVideoFormat GetVideoFormat() override;
  int32_t GetTemporalID() override { return FData.FTemporalID; }
  ZRPtr<IZRMem> GetFrame() override;
  int32_t GetOriginalWidth() override;
  int32_t GetOriginalHeight() override;
  int32_t GetRotatedWidth() override;
  int32_t GetRotatedHeight() override;
  bool IsHeightDoubled() override { return false; }
  int32_t GetPixelCount() override;
  TZRVideoFrameAlerts GetAlerts() override { return FData.FAlerts; }
  TZRVideoFrameMotionInfos GetMotionInfos() override;
  int32_t GetOriginalSize() override { return FData.FOriginalSize; }
  int32_t GetCurrentSize() override { return FData.FCurrentSize; }
  int32_t GetOriginalSpeedInBps() override { return FData.FOriginalSpeedInBps; }
  int32_t GetCurrentSpeedInBps() override { return FData.FCurrentSpeedInBps; }
  double GetCurrentFPS() override { return FData.FCurrentFPS; }
  int32_t GetLayerCount() override { return int32_t(GetLayerSizes().size()); }
  std::vector<int32_t> GetLayerSizes() override;
  TZRMemArray GetLayers() override;
  int32_t GetMaxScaleDown() override;
  bool IsEPTZTurnedOn() override { return FData.FEPTZTurnedOn; }
  ZRPtr<IZRData> GetDisplaySettingsData() override { return FData.FDisplaySettings.SaveToVideoFrame(); }
  TZRCameraDisplaySettings GetDisplaySettings() override { return FData.FDisplaySettings; }
  void SetMotionInfoData(const TGUID &ADetectorID, const std::string &AName, const ZRPtr<IZRData> &AData,
                         bool AReplace) override;
  void FreeImages(int32_t AScaleDown, const std::vector<TZRPixelFormat> &APixelFormats, bool ARecursive,
                  bool AFreeDecoders) override;
  void FreeImagesOfFormat(int32_t AScaleDown, TZRPixelFormat APixelFormat, bool ARecursive,
                          bool AFreeDecoders) override;
  void FreeImagesAllLevels(const std::vector<TZRPixelFormat> &APixelFormats, bool ARecursive) override;
  void FreeImagesAllLevelsOfFormat(TZRPixelFormat APixelFormat, bool ARecursive) override;
  void FreeReferenceImages(const std::vector<TZRPixelFormat> &APixelFormats) override;
  bool IsKeyFrame() override { return FData.FIsKeyFrame; }
  bool IsReferenceFrame() override { return FData.FIsReferenceFrame; }
  bool IsToStoreFrame() override { return FData.FToStoreFrame; }
  bool IsReducedFPS() override { return FData.FReducedFPS; }
  ZRPtr<IZRImage> GetImageOfFormat(TZRPixelFormat APixelFormat, bool ARotated) override;
  ZRPtr<IZRImage> FindCachedImage(TZRPixelFormat APixelFormat, bool ARotated) override;
  ZRPtr<IZRImage> FindCachedImageOfFormats(const std::vector<TZRPixelFormat> &APixelFormats, bool ARotated) override;
  ZRPtr<IZRImage> GetImage(int32_t AScaleDown, TZRPixelFormat APixelFormat, bool ARotated, bool AExactScale,
                           bool ADropReferenceImage) override;
  ZRPtr<IZRImage> GetImageByRequest(const TZRImageRequest &ARequest, SwsContext **AScaleCtx) override;
  ZRPtr<IZRImage> GetImageForSize(const SIZE &ASize, TZRPixelFormat APixelFormat, bool ARotated) override;
  ZRPtr<IZRImage> GetImageForWidth(int32_t AWidth, TZRPixelFormat APixelFormat, bool ARotated) override;
  ZRPtr<IZRMem> GetRecompressedFrame(int32_t AScaleDown) override;
  ZRPtr<IZRData> GetLog() override { return FData.FLog; }
  bool IsStandardCodecFormat() override;
  bool HasFlags(TZRVideoFrameFlags AFlags) override { return (FData.FFlags.load() & AFlags) == AFlags; }
  TZRVideoFrameFlags AddFlags(TZRVideoFrameFlags AFlags) override { return FData.FFlags.fetch_or(AFlags) | AFlags; }
  void SetGOPSize(int32_t AValue) override { FData.FGOPSize = AValue; }
  bool HasDecodersReferenceFrame() override;
  void ClearDecodersReferenceFrame() override;
  ZRPtr<IZRVideoDecoder> GetDecoder(TZRPixelFormat APixelFormat, int32_t ALevelIndex, bool ATake) override;
  void UpdateStreamInfo(int32_t ASpeedInBps, double AFPS, const ZRPtr<IZRVideoFrame> &APreviousKeyFrame) override;

protected:
  ~TZRVideoFrame() override;
  // The frame's metadata copies stop answering with it before it goes back to its pool.
  void LastRelease() override;

private:
  // Lets go of this frame's own pictures (and decoders) of the formats at a scale; allocates nothing.
  void FreeOwnImages(int32_t AScaleDown, const TZRPixelFormat *AFormats, size_t ACount, bool AFreeDecoders);
  ZRPtr<IZRVideoFrame> ReferenceFrameHeld();

  // What a metadata copy asks for its frame: the frame of one life in the pool, until its last release.
  // Copies may outlive the frame, and a frame in the pool must never be referenced again.
  struct TFrameCell {
    std::mutex Lock;
    TZRVideoFrame *Frame = nullptr;
  };
  static ZRPtr<IInterface> FrameOfCell(TFrameCell &ACell);

  friend ZRPtr<IZRVideoFrame> CreateVideoFrameFromZRData(const ZRPtr<IZRVideoFramePool> &, const ZRPtr<IZRData> &,
                                                         TGUID &, TGUID &, TZRLastReferenceFramesForTemporalIDs *,
                                                         TUTCTime, int32_t, bool, int32_t, int32_t, double,
                                                         const ZRPtr<IZRVideoFrame> &);
  // The rotation of a request.
  TZRRotationType RotationOf(bool ARotated) const { return ARotated ? FData.FDisplaySettings.FRotationType : rt0; }
  // The cache slot of a rotation, pixel-format code and level index; nil for a code outside -1..10.
  ZRPtr<IZRImage> *ImageSlot(TZRRotationType ARotation, TZRPixelFormat AFormat, int32_t AIndex);
  ZRPtr<IZRVideoDecoder> *DecoderSlot(TZRPixelFormat AFormat, int32_t AIndex);
  ZRPtr<IZRMMFContainer> *MMFSlot(TZRPixelFormat AFormat, int32_t AIndex);
  // Raises "Unable to decode videoframe" when the frame has no compressed data to decode.
  void RequireFrameBlock();
  // Steps of a picture request (the frame's lock held).
  void DecodeKeyFrame(const TZRImageRequest &ARequest, const ZRPtr<IZRMem> &ASource, TZRRotationType ARotation,
                      int32_t ALevel, int32_t AIndex);
  void DecodeOnReference(const TZRImageRequest &ARequest, const ZRPtr<IZRMem> &ASource, TZRRotationType ARotation,
                         int32_t ALevel, int32_t AIndex);
  ZRPtr<IZRImage> DecodeWithDecoder(const ZRPtr<IZRMem> &ASource, TZRPixelFormat AFormat, TZRRotationType ARotation,
                                    int32_t ALevel);
  void PrepareReferenceDecoder(int32_t ALevel, TZRPixelFormat AFormat);
  void WriteCameraFramesLog(const ZRPtr<IZRData> &AData, const TGUID &ACameraID);

  ZRPtr<IZRMem> FFrame;
  ZRPtr<IZRMem> FUnpackedCustomFrame;
  ZRPtr<TCriticalSection> FLock;
  TData FData;
  TZRAcquirePerformance FPerfData;
  TZRVideoFrameMotionInfos FMotionInfos;
  std::shared_ptr<TFrameCell> FCell;
};

class TZRVideoFramePool : public TZRTypedPool<TZRVideoFrame, IZRVideoFramePool> {
public:
  using TZRTypedPool::TZRTypedPool;

  // A released frame re-initialised, or a new frame of this pool.
  ZRPtr<IZRVideoFrame> GetVideoFrame() override;
  // The process-wide pool (2048 frames on the default heap), made on first use.
  static ZRPtr<IZRVideoFramePool> GetDefaultPool();

protected:
  ~TZRVideoFramePool() override = default;
};

ZRPtr<IZRVideoFramePool> GetVideoFramePool();

// Builds a frame from one frame record of a stream sample. ASiteID and ACameraID receive the record's
// identifiers; ALastReferenceFrames, when given, supplies the frame's reference frame. A record whose
// "TemporalID" lies outside 0..7 gives a frame that counts as corrupt (its pictures cannot be decoded). No
// record (nil) gives nil, and nothing is taken from the pool.
ZRPtr<IZRVideoFrame> CreateVideoFrameFromZRData(const ZRPtr<IZRVideoFramePool> &APool, const ZRPtr<IZRData> &AData,
                                                TGUID &ASiteID, TGUID &ACameraID,
                                                TZRLastReferenceFramesForTemporalIDs *ALastReferenceFrames,
                                                TUTCTime ADefaultImageTime, int32_t ALastFrameID,
                                                bool AIgnorePreAlarm, int32_t ACurrentSize,
                                                int32_t ACurrentSpeedInBps, double ACurrentFPS,
                                                const ZRPtr<IZRVideoFrame> &APreviousKeyFrame);

// The camera-frames log's written files (a debugging aid that the debug options switch on).
void FinalizeZRVideoMonitoringUnit();
