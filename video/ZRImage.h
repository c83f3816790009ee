// Decoded pictures. Every picture travels as an IZRImage; TZRImage holds its pixels in an ffmpeg frame and
// can present itself to the maker's image library as an image handle, or stand for a picture that still
// lives in a Direct3D 9 surface after hardware decoding. TZRMMFImage parks a picture in a memory-mapped
// store and gives it back on request.
//
// The unit also holds the pixel-format maps (picture code <-> ffmpeg format <-> Direct3D format), the
// conversions through swscale, the software copy of hardware pictures, and the still-image file operations.
#pragma once
#include <cstdint>
#include <string>

#include "lists/ZRMem.h"
#include "platform/d3d9/D3D9.h"
#include "platform/win/Interface.h"
#include "platform/win/SysUtils.h"
#include "platform/zrlib/ZRLib.h"
#include "runtime/ZRSysUtilsEnv.h"

struct AVFrame;
struct SwsContext;

// ---- Picture codes and rotation ------------------------------------------------------------------------------

// Signed 32-bit code of a picture layout; 6 and 7 are not used.
using TZRPixelFormat = int32_t;
constexpr TZRPixelFormat zrpfNone = -1;
constexpr TZRPixelFormat zrpfGray8 = 0;  // 8-bit grey as ffmpeg delivers it
constexpr TZRPixelFormat zrpfL8 = 1;     // 8-bit grey for Direct3D L8 surfaces
constexpr TZRPixelFormat zrpfBGRX = 2;   // B, G, R, X per pixel
constexpr TZRPixelFormat zrpfRGB24 = 3;  // R, G, B per pixel
constexpr TZRPixelFormat zrpfYUY2 = 4;   // packed 4:2:2, Y0 U Y1 V
constexpr TZRPixelFormat zrpfUYVY = 5;   // packed 4:2:2, U Y0 V Y1
constexpr TZRPixelFormat zrpfYV12 = 8;   // planar 4:2:0, planes Y, U, V (YV12 order in buffers)
constexpr TZRPixelFormat zrpfNV12 = 9;   // Y plane and interleaved UV plane; every hardware picture
constexpr TZRPixelFormat zrpfRGB565 = 10; // 16-bit 5-6-5

// Quarter turns clockwise. An image only carries it as a tag.
enum TZRRotationType : uint8_t { rt0, rt90, rt180, rt270 };
ZR_ENUM_TYPE_INFO(TZRRotationType, rt0, rt90, rt180, rt270);
// A value outside rt0..rt270 names no turn: it counts as rt0.
constexpr TZRRotationType KnownRotation(TZRRotationType ARotation) { return ARotation <= rt270 ? ARotation : rt0; }

// What a caller asks a video frame for.
struct TZRImageRequest {
  int32_t ScaleDown = 1;                 // 1..8; the picture's sides are divided by it
  TZRPixelFormat PixelFormat = zrpfNone; // what the decoder is to deliver
  bool Rotated = true;                   // apply the camera's display rotation
  bool ExactScale = false;               // only a cached picture of exactly this level will do
  bool DropReferenceImage = false;       // the reference frame's picture may go once this one is decoded
  int32_t TargetDirectXAdapter = -1;     // adapter for hardware decoding; -1 for none
  TZRPixelFormat TargetPixelFormat = zrpfNone; // what the caller wants in the end; -1 for no conversion
  uint8_t HWConversionMode = 0;          // 0: lock and convert on the CPU; 1: copy on the GPU first
};

TZRImageRequest InitImageRequest(int32_t AScaleDown, TZRPixelFormat APixelFormat, int32_t ATargetDirectXAdapter);
TZRImageRequest MakeImageRequest(int32_t AScaleDown, TZRPixelFormat APixelFormat, bool ARotated, bool AExactScale,
                                 bool ADropReferenceImage, int32_t ATargetDirectXAdapter);
// A copy of ARequest for the reference frame: another level and exactness, no final conversion.
TZRImageRequest MakeReferenceImageRequest(const TZRImageRequest &ARequest, int32_t AScaleDown, bool AExactScale);

// ---- The image interface -------------------------------------------------------------------------------------

class IZRImage : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{131A7741-9C5C-4FBA-960D-5FC858B1E977}");
  // The image library's handle of the picture, made on first request; from then on the library owns the frame.
  virtual TCZRImage GetCZRImage() = 0;
  // Addresses in the first plane; nil without a frame.
  virtual void *GetPtr() = 0;
  virtual void *GetPixelPtr(int32_t X, int32_t Y) = 0;
  virtual void *GetPtrOfPixelRow(int32_t Y) = 0;
  virtual TZRPixelFormat GetPixelFormat() = 0;
  virtual TZRRotationType GetRotateType() = 0;
  virtual void SetRotateType(TZRRotationType Value) = 0;
  // Converts the picture in place; a failed conversion keeps the old picture.
  virtual void SetPixelFormat(TZRPixelFormat Value) = 0;
  virtual int32_t GetWidth() = 0;
  virtual int32_t GetHeight() = 0;
  virtual int32_t GetSampleWidth() = 0;
  virtual int32_t GetSampleSize() = 0;
  virtual int32_t GetScanLineSize() = 0;
  // Height x first line size, plus for code 8 (height div 2) x (second + third line size).
  virtual int32_t GetSize() = 0;
  virtual AVFrame *GetAVFrame() = 0;
  virtual AVFrame *GetAVPicture() = 0;
  virtual int32_t GetAVPixelFormat() = 0;
  virtual int32_t GetHWAdapter() = 0;
  // The Direct3D surface of a hardware picture, with a reference taken; nil for a software picture.
  virtual ZRPtr<IDirect3DSurface9> GetHWSurface() = 0;
  virtual bool IsHWImage() = 0;
  virtual ZRPtr<IZRMem> SaveToZRMem() = 0;
  virtual void LoadFromZRMem(const ZRPtr<IZRMem> &AMem) = 0;
  virtual void SaveToBitmap(const std::string &AFileName) = 0;
  virtual void LoadFromBitmap(const std::string &AFileName, TZRPixelFormat APixelFormat, int32_t AScaleDown) = 0;
  // A software copy of a hardware picture; AScaleCtx, when given, keeps a scaler context between calls.
  virtual ZRPtr<IZRImage> ConvertHWImage(const TZRImageRequest &ARequest, SwsContext **AScaleCtx) = 0;
};

// ---- TZRImage ------------------------------------------------------------------------------------------------

// A hardware picture is an ffmpeg frame of AV_PIX_FMT_DXVA2_VLD whose fourth data pointer is the
// IDirect3DSurface9 pointer itself; the frame's buffers keep a reference on the surface.
class TZRImage : public TInterfacedObject, public virtual IZRImage {
public:
  // An empty picture: a frame without buffers, code -1.
  TZRImage();
  // Takes over an image handle of the image library. Raises for a picture of an unsupported format (the
  // handle then stays with the caller).
  explicit TZRImage(TCZRImage ACZRImage);
  // Takes over an ffmpeg frame without copying. Raises for an unsupported format (the frame then stays with
  // the caller).
  TZRImage(AVFrame *AFrame, int32_t AHWAdapter);
  // As above, as a picture of the code, which must have the frame's ffmpeg format (both grey codes have 8-bit
  // grey); raises otherwise, and the frame then stays with the caller.
  TZRImage(AVFrame *AFrame, int32_t AHWAdapter, TZRPixelFormat APixelFormat);
  // A new picture with buffers; a width or height of 0 or less gives a frame without buffers.
  TZRImage(TZRPixelFormat APixelFormat, int32_t AWidth, int32_t AHeight);
  // Converted and scaled copies of AImage; a failed conversion leaves the new image empty.
  TZRImage(const ZRPtr<IZRImage> &AImage, TZRPixelFormat APixelFormat);
  TZRImage(const ZRPtr<IZRImage> &AImage, int32_t ATargetWidth, int32_t ATargetHeight);
  TZRImage(const ZRPtr<IZRImage> &AImage, TZRPixelFormat APixelFormat, int32_t AWidth, int32_t AHeight);
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRImage)

  TCZRImage GetCZRImage() override;
  void *GetPtr() override;
  void *GetPixelPtr(int32_t X, int32_t Y) override;
  void *GetPtrOfPixelRow(int32_t Y) override;
  TZRPixelFormat GetPixelFormat() override { return FPixelFormat; }
  TZRRotationType GetRotateType() override { return FRotateType; }
  void SetRotateType(TZRRotationType Value) override { FRotateType = Value; }
  void SetPixelFormat(TZRPixelFormat Value) override;
  int32_t GetWidth() override;
  int32_t GetHeight() override;
  int32_t GetSampleWidth() override { return FSampleWidth; }
  int32_t GetSampleSize() override { return FSampleSize; }
  int32_t GetScanLineSize() override;
  int32_t GetSize() override;
  AVFrame *GetAVFrame() override { return FFrame; }
  AVFrame *GetAVPicture() override { return FFrame; }
  int32_t GetAVPixelFormat() override { return FAVPixelFormat; }
  int32_t GetHWAdapter() override { return FHWAdapter; }
  ZRPtr<IDirect3DSurface9> GetHWSurface() override;
  bool IsHWImage() override { return FPixelFormat == zrpfNV12; }
  ZRPtr<IZRMem> SaveToZRMem() override;
  void LoadFromZRMem(const ZRPtr<IZRMem> &AMem) override;
  void SaveToBitmap(const std::string &AFileName) override;
  void LoadFromBitmap(const std::string &AFileName, TZRPixelFormat APixelFormat, int32_t AScaleDown) override;
  ZRPtr<IZRImage> ConvertHWImage(const TZRImageRequest &ARequest, SwsContext **AScaleCtx) override;

  // The latest software copy that ConvertHWImage made (held, never reused).
  ZRPtr<IZRImage> SWImage() const { return FSWImage; }

protected:
  ~TZRImage() override;

private:
  // Releases the frame (through the image library when it owns it), the handle and the software copy.
  void ClearPicture();
  // Allocates a new picture as the size constructor does.
  void AllocatePicture(TZRPixelFormat APixelFormat, int32_t AWidth, int32_t AHeight);
  // Code, ffmpeg format and sample layout from the frame's format; raises for unsupported formats.
  void DeriveFormat();
  void SetEmptyFormat();
  // Converts ASource into a new frame of the code and size and takes it; false (and nothing changed) when
  // the conversion gives nothing.
  bool ConvertFrom(const AVFrame *ASource, TZRPixelFormat APixelFormat, int32_t AWidth, int32_t AHeight);

  AVFrame *FFrame = nullptr;
  ZRPtr<IZRImage> FSWImage;
  TCZRImage FZRImage = nullptr;
  int32_t FHWAdapter = -1;
  int32_t FSampleSize = 0;
  TZRRotationType FRotateType = rt0;
  int32_t FSampleWidth = 0;
  TZRPixelFormat FPixelFormat = zrpfNone;
  int32_t FAVPixelFormat = -1;
};

ZRPtr<IZRImage> CreateImage();
ZRPtr<IZRImage> CreateImageFromZRMem(const ZRPtr<IZRMem> &AMem);
// What the header of a serialised picture (SaveToZRMem's form) says, read without decoding the picture: its
// size, its code and the bytes its pixels take once decoded. False when the block holds nothing LoadFromZRMem
// could read; true does not promise that the pixels behind the header decode.
struct TZRStoredImageInfo {
  int32_t Width = 0, Height = 0;
  TZRPixelFormat PixelFormat = zrpfNone;
  int64_t DecodedBytes = 0;
};
bool ReadStoredImageInfo(IZRMem &AMem, TZRStoredImageInfo &AInfo);
ZRPtr<IZRImage> CreateImageFromCZRImage(TCZRImage ACZRImage);
ZRPtr<IZRImage> CreateImageFromAVFrame(AVFrame *AFrame, int32_t AHWAdapter);
ZRPtr<IZRImage> CreateImageFromAVFrameOfFormat(AVFrame *AFrame, TZRPixelFormat APixelFormat);
ZRPtr<IZRImage> CreateImageBySizeInPixels(TZRPixelFormat APixelFormat, int32_t AWidth, int32_t AHeight);

// Registers the frame manager with the image library, so that frames move between TZRImage and the library
// in either direction. The video start list and every constructor call it; while it is registered, calling it
// again does nothing.
void RegisterZRImageFrameManager();
// Gives the image library back its own frame allocation. The codec library does so when it is unloaded: the
// image library is a shared library of its own that may stay loaded and must not call into unloaded code.
void UnregisterZRImageFrameManager();

// ---- Pixel-format maps ---------------------------------------------------------------------------------------

// Unsupported codes raise Exception "AVPixelFormatToZRPixelFormat: Unsupported pixel format." with ARaise,
// and answer -1 without it.
int32_t ZRPixelFormatToAVPixelFormat(TZRPixelFormat ACode, bool ARaise = true);
TZRPixelFormat AVPixelFormatToZRPixelFormat(int32_t AAVFormat, bool ARaise = true);
// Bytes and pixels per sample of the first plane; unsupported codes raise "GetPixelFormatData: Unsupported
// pixel format.".
void GetPixelFormatData(TZRPixelFormat ACode, int32_t &ASampleSize, int32_t &ASampleWidth);
// Unsupported codes and formats raise "IZRImage. Cannot match pixelformat.".
D3DFORMAT ZRPixelFormatToD3DFormat(TZRPixelFormat ACode);
D3DFORMAT GetImageD3DFormat(const ZRPtr<IZRImage> &AImage);
int32_t D3DFormatToAVPixelFormat(D3DFORMAT AD3DFormat);
bool IsHWAVPixelFormat(int32_t AAVFormat);
bool IsHWPixelFormat(TZRPixelFormat ACode);
// A frame of the size and code with buffers (rows aligned to 4 bytes for grey, packed otherwise), made in
// AFrame or a new frame; what AFrame held is released first. A width or height of 0 or less gives the frame
// as it is; code -1 gives nil; a failed allocation frees the frame and gives nil.
AVFrame *AllocAVFrame(AVFrame *AFrame, int32_t AWidth, int32_t AHeight, TZRPixelFormat ACode);
// The same with packed rows for every code, grey too: the frames a conversion makes.
AVFrame *AllocPackedAVFrame(AVFrame *AFrame, int32_t AWidth, int32_t AHeight, TZRPixelFormat ACode);
void ReleaseAVFrame(AVFrame *AFrame);

// ---- Hardware copies -----------------------------------------------------------------------------------------

// The device and StretchRect filter with which ConvertHWImage copies on the GPU. The display engine installs
// a provider of its default device; without one, or when it gives no device, the hardware surface's own
// device is used with point filtering.
struct TZRHWCopyDevice {
  ZRPtr<IDirect3DDevice9> Device;
  D3DTEXTUREFILTERTYPE Filter = D3DTEXF_POINT;
};
using TZRHWCopyDeviceProvider = TZRHWCopyDevice (*)();
void SetHWCopyDeviceProvider(TZRHWCopyDeviceProvider AProvider);

// ---- Memory-mapped pictures ----------------------------------------------------------------------------------

class IZRMMFContainer;

class IZRMMFImage : public virtual IZRImage {
public:
  static constexpr TGUID IID = TGUID::Parse("{F8E11C81-EF17-4901-8170-3D57E5F48594}");
  // The picture back as a new TZRImage.
  virtual ZRPtr<IZRImage> GetZRImage() = 0;
};

// A picture whose bytes live in a memory-mapped store. It answers the size and format questions from
// recorded values; every question that needs the pixels raises "TZRMMFImage.<Method>(). Not implemented.".
class TZRMMFImage : public TInterfacedObject, public virtual IZRMMFImage {
public:
  // Stores the picture; raises Exception "Create MFF image failed." for nil or hardware pictures and when
  // the store has no room.
  TZRMMFImage(const ZRPtr<IZRImage> &AImage, const ZRPtr<IZRMMFContainer> &AContainer);
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRImage, IZRMMFImage)

  TCZRImage GetCZRImage() override;
  void *GetPtr() override;
  void *GetPixelPtr(int32_t X, int32_t Y) override;
  void *GetPtrOfPixelRow(int32_t Y) override;
  TZRPixelFormat GetPixelFormat() override { return FPixelFormat; }
  TZRRotationType GetRotateType() override { return FRotateType; }
  void SetRotateType(TZRRotationType Value) override { FRotateType = Value; }
  void SetPixelFormat(TZRPixelFormat Value) override;
  int32_t GetWidth() override { return int32_t(FWidth); }
  int32_t GetHeight() override { return int32_t(FHeight); }
  int32_t GetSampleWidth() override { return int32_t(FSampleWidth); }
  int32_t GetSampleSize() override { return int32_t(FSampleSize); }
  int32_t GetScanLineSize() override { return int32_t(FScanLineSize); }
  int32_t GetSize() override { return int32_t(FSize); }
  AVFrame *GetAVFrame() override;
  AVFrame *GetAVPicture() override;
  int32_t GetAVPixelFormat() override;
  int32_t GetHWAdapter() override { return -1; }
  ZRPtr<IDirect3DSurface9> GetHWSurface() override { return nullptr; }
  bool IsHWImage() override { return false; }
  ZRPtr<IZRMem> SaveToZRMem() override;
  void LoadFromZRMem(const ZRPtr<IZRMem> &AMem) override;
  void SaveToBitmap(const std::string &AFileName) override;
  void LoadFromBitmap(const std::string &AFileName, TZRPixelFormat APixelFormat, int32_t AScaleDown) override;
  ZRPtr<IZRImage> ConvertHWImage(const TZRImageRequest &ARequest, SwsContext **AScaleCtx) override {
    return nullptr;
  }
  // Nil without a store and when the store cannot be read.
  ZRPtr<IZRImage> GetZRImage() override;

  // Bytes the store holds for the picture (the buffer layout of the picture at its own pitch).
  uint32_t StoredSize() const { return FStoredSize; }
  uint32_t Offset() const { return FOffset; }

protected:
  ~TZRMMFImage() override = default;

private:
  ZRPtr<IZRMMFContainer> FMMF;
  uint32_t FSize = 0;
  uint32_t FWidth = 0, FHeight = 0;
  uint32_t FOffset = 0;
  uint32_t FSampleSize = 0;
  TZRRotationType FRotateType = rt0;
  uint32_t FSampleWidth = 0;
  TZRPixelFormat FPixelFormat = zrpfNone;
  uint32_t FScanLineSize = 0;
  uint32_t FStoredSize = 0;
};

ZRPtr<IZRImage> CreateMMFImage(const ZRPtr<IZRImage> &AImage, const ZRPtr<IZRMMFContainer> &AContainer);
