// A picture parked in a memory-mapped store: its planes lie there in the pitched-buffer layout of the image
// copies, and a new heap picture is made from them on request.
#include <algorithm>
#include <limits>

#include "video/ZRImageCopy.h"
#include "video/ZRImage.h"
#include "video/ZRMMFContainer.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {
[[noreturn]] void NotImplemented(const char *AMethod) {
  throw Exception(std::string("TZRMMFImage.") + AMethod + "(). Not implemented.");
}
constexpr const char *CreateFailedText = "Create MFF image failed.";
} // namespace

TZRMMFImage::TZRMMFImage(const ZRPtr<IZRImage> &AImage, const ZRPtr<IZRMMFContainer> &AContainer) {
  if (!AImage || !AContainer || AImage->IsHWImage()) throw Exception(CreateFailedText);
  AVFrame *frame = AImage->GetAVFrame();
  if (frame == nullptr || frame->data[0] == nullptr) throw Exception(CreateFailedText);
  int32_t pitch = AImage->GetScanLineSize();
  // The buffer layout gives each chroma row half the pitch; a picture of odd width has chroma rows longer than
  // half its luma rows, so the pitch grows until they fit and no column is lost.
  if (AImage->GetPixelFormat() == zrpfYV12) pitch = std::max({pitch, 2 * frame->linesize[1], 2 * frame->linesize[2]});
  const int64_t stored = ImageBufferSize(AImage, pitch);
  if (stored <= 0 || stored > int64_t(std::numeric_limits<uint32_t>::max())) throw Exception(CreateFailedText);
  uint32_t offset = 0;
  void *view = nullptr;
  if (!AContainer->MapWrite(uint32_t(stored), offset, view)) throw Exception(CreateFailedText);
  try {
    CopyImageToBuffer(AImage, view, pitch);
  } catch (...) {
    AContainer->UnMap(view);
    // The room goes back: a picture that could not be parked must not leave a hole of its size in the store.
    if (AContainer->GetWriteOffset() == int64_t(offset) + stored) AContainer->SetWriteOffset(offset);
    throw;
  }
  AContainer->UnMap(view);
  FMMF = AContainer;
  FSize = uint32_t(AImage->GetSize());
  FStoredSize = uint32_t(stored);
  FOffset = offset;
  FScanLineSize = uint32_t(pitch);
  FWidth = uint32_t(AImage->GetWidth());
  FHeight = uint32_t(AImage->GetHeight());
  FPixelFormat = AImage->GetPixelFormat();
  FSampleSize = uint32_t(AImage->GetSampleSize());
  FSampleWidth = uint32_t(AImage->GetSampleWidth());
  FRotateType = AImage->GetRotateType();
}

ZRPtr<IZRImage> TZRMMFImage::GetZRImage() {
  if (!FMMF) return nullptr;
  ZRPtr<IZRImage> image = CreateImageBySizeInPixels(FPixelFormat, int32_t(FWidth), int32_t(FHeight));
  if (!image) return nullptr;
  image->SetRotateType(FRotateType);
  void *view = nullptr;
  // A picture the store cannot give back is no picture: the new one holds whatever its memory held before
  // (another camera's picture, say), which must never be shown as this one.
  if (!FMMF->MapRead(FOffset, FStoredSize, view)) return nullptr;
  try {
    CopyImageFromBuffer(image, view, int32_t(FScanLineSize));
  } catch (...) {
    FMMF->UnMap(view);
    throw;
  }
  FMMF->UnMap(view);
  return image;
}

TCZRImage TZRMMFImage::GetCZRImage() { NotImplemented("GetCZRImage"); }
void *TZRMMFImage::GetPtr() { NotImplemented("GetPtr"); }
void *TZRMMFImage::GetPixelPtr(int32_t, int32_t) { NotImplemented("GetPixelPtr"); }
void *TZRMMFImage::GetPtrOfPixelRow(int32_t) { NotImplemented("GetPtrOfPixelRow"); }
void TZRMMFImage::SetPixelFormat(TZRPixelFormat) { NotImplemented("SetPixelFormat"); }
AVFrame *TZRMMFImage::GetAVFrame() { NotImplemented("GetAVFrame"); }
AVFrame *TZRMMFImage::GetAVPicture() { NotImplemented("GetAVPicture"); }
int32_t TZRMMFImage::GetAVPixelFormat() { NotImplemented("GetAVPixelFormat"); }
ZRPtr<IZRMem> TZRMMFImage::SaveToZRMem() { NotImplemented("SaveToZRMem"); }
void TZRMMFImage::LoadFromZRMem(const ZRPtr<IZRMem> &) { NotImplemented("LoadFromZRMem"); }
void TZRMMFImage::SaveToBitmap(const std::string &) { NotImplemented("SaveToBitmap"); }
void TZRMMFImage::LoadFromBitmap(const std::string &, TZRPixelFormat, int32_t) { NotImplemented("LoadFromBitmap"); }

ZRPtr<IZRImage> CreateMMFImage(const ZRPtr<IZRImage> &AImage, const ZRPtr<IZRMMFContainer> &AContainer) {
  return MakeZR<IZRImage, TZRMMFImage>(AImage, AContainer);
}
