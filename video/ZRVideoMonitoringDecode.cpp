// The picture cache of a video frame and the decode chain: a request walks back along the reference frames
// to one that owns a decoder (or to the key frame), decodes the missing frames in order and moves the
// decoder forward from frame to frame.
#include <algorithm>

#include "runtime/ZRFormat.h"
#include "runtime/ZRSysUtils.h"
#include "video/ZRAVFilterGraph.h"
#include "video/ZRVideoMonitoring.h"

namespace {

[[noreturn]] void RaiseUnableToDecode() { throw EZRVideoMonitoringException("Unable to decode videoframe"); }

int32_t FormatSlotIndex(TZRPixelFormat AFormat) {
  return AFormat >= -1 && AFormat <= 10 ? AFormat + 1 : -1;
}

// A code that names a picture layout, which a decoder can be asked for; -1, 6 and 7 name none.
bool DecodableFormat(TZRPixelFormat AFormat) {
  return AFormat >= zrpfGray8 && AFormat <= 10 && AFormat != 6 && AFormat != 7;
}

// "[hh:nn:ss.zzz]" of a time in local time.
std::string LocalTimeText(TUTCTime ATime) {
  try {
    const int64_t local = FileTimeToMSec(UTCTimeToLocalFileTime(ATime));
    const int64_t ms = ((local % 86400000) + 86400000) % 86400000;
    return Format("[%.2d:%.2d:%.2d.%.3d]", int32_t(ms / 3600000), int32_t(ms / 60000 % 60), int32_t(ms / 1000 % 60),
                  int32_t(ms % 1000));
  } catch (...) {
    return "[??:??:??.???]";
  }
}

} // namespace

ZRPtr<IZRImage> *TZRVideoFrame::ImageSlot(TZRRotationType ARotation, TZRPixelFormat AFormat, int32_t AIndex) {
  const int32_t f = FormatSlotIndex(AFormat);
  if (f < 0 || AIndex < 0 || AIndex >= ScaleLevelCount || ARotation > rt270) return nullptr;
  return &FData.FImages[ARotation][size_t(f)][size_t(AIndex)];
}

ZRPtr<IZRVideoDecoder> *TZRVideoFrame::DecoderSlot(TZRPixelFormat AFormat, int32_t AIndex) {
  const int32_t f = FormatSlotIndex(AFormat);
  if (f < 0 || AIndex < 0 || AIndex >= ScaleLevelCount) return nullptr;
  return &FData.FDecoders[size_t(f)][size_t(AIndex)];
}

ZRPtr<IZRMMFContainer> *TZRVideoFrame::MMFSlot(TZRPixelFormat AFormat, int32_t AIndex) {
  const int32_t f = FormatSlotIndex(AFormat);
  if (f < 0 || AIndex < 0 || AIndex >= ScaleLevelCount) return nullptr;
  return &FData.FMMFs[size_t(f)][size_t(AIndex)];
}

// ---- Getters -------------------------------------------------------------------------------------------------

void TZRVideoFrame::RequireFrameBlock() {
  // A frame sent as layers has its block put together on first use; only a frame with nothing to decode fails.
  ZRPtr<IZRMem> frame = GetFrame();
  if (!frame || frame->GetSize() == 0) RaiseUnableToDecode();
}

ZRPtr<IZRImage> TZRVideoFrame::GetImage(int32_t AScaleDown, TZRPixelFormat APixelFormat, bool ARotated,
                                        bool AExactScale, bool ADropReferenceImage) {
  return GetImageByRequest(MakeImageRequest(AScaleDown, APixelFormat, ARotated, AExactScale, ADropReferenceImage, -1),
                           nullptr);
}

namespace {
// A cached picture as its users get it (under the frame's lock): a parked picture can hand out no pixels, so
// it comes back to the heap and the heap copy takes its place in the slot.
ZRPtr<IZRImage> ReadableCachedPicture(ZRPtr<IZRImage> &ASlot) {
  if (ZRPtr<IZRMMFImage> parked = ASlot.As<IZRMMFImage>()) ASlot = parked->GetZRImage();
  return ASlot;
}
} // namespace

ZRPtr<IZRImage> TZRVideoFrame::FindCachedImage(TZRPixelFormat APixelFormat, bool ARotated) {
  std::lock_guard<TCriticalSection> g(*FLock);
  for (int32_t idx = 0; idx < ScaleLevelCount; ++idx)
    if (ZRPtr<IZRImage> *slot = ImageSlot(RotationOf(ARotated), APixelFormat, idx); slot && *slot)
      if (ZRPtr<IZRImage> image = ReadableCachedPicture(*slot)) return image;
  return nullptr;
}

ZRPtr<IZRImage> TZRVideoFrame::FindCachedImageOfFormats(const std::vector<TZRPixelFormat> &APixelFormats,
                                                        bool ARotated) {
  std::lock_guard<TCriticalSection> g(*FLock);
  for (int32_t idx = 0; idx < ScaleLevelCount; ++idx)
    for (TZRPixelFormat format : APixelFormats)
      if (ZRPtr<IZRImage> *slot = ImageSlot(RotationOf(ARotated), format, idx); slot && *slot)
        if (ZRPtr<IZRImage> image = ReadableCachedPicture(*slot)) return image;
  return nullptr;
}

ZRPtr<IZRImage> TZRVideoFrame::GetImageOfFormat(TZRPixelFormat APixelFormat, bool ARotated) {
  const ZRPtr<IZRVideoFrame> self(this); // alive until the lock is left, whatever the decode drops
  std::lock_guard<TCriticalSection> g(*FLock);
  ZRPtr<IZRImage> image = FindCachedImage(APixelFormat, ARotated);
  return image ? image : GetImage(1, APixelFormat, ARotated, false, true);
}

ZRPtr<IZRImage> TZRVideoFrame::GetImageForSize(const SIZE &ASize, TZRPixelFormat APixelFormat, bool ARotated) {
  RequireFrameBlock();
  const SIZE frameSize = ARotated ? SIZE{GetRotatedWidth(), GetRotatedHeight()}
                                  : SIZE{GetOriginalWidth(), GetOriginalHeight()};
  return GetImage(GetScaleDownFactor(frameSize, ASize, false), APixelFormat, ARotated, true, true);
}

ZRPtr<IZRImage> TZRVideoFrame::GetImageForWidth(int32_t AWidth, TZRPixelFormat APixelFormat, bool ARotated) {
  RequireFrameBlock();
  int32_t w = ARotated ? GetRotatedWidth() : GetOriginalWidth();
  int32_t level = 1;
  if (AWidth > 0)
    while (w / 2 >= AWidth && level < 1 << 30) {
      level *= 2;
      w /= 2;
    }
  return GetImage(level, APixelFormat, ARotated, true, true);
}

ZRPtr<IZRVideoDecoder> TZRVideoFrame::GetDecoder(TZRPixelFormat APixelFormat, int32_t ALevelIndex, bool ATake) {
  std::lock_guard<TCriticalSection> g(*FLock);
  ZRPtr<IZRVideoDecoder> *slot = DecoderSlot(APixelFormat, ALevelIndex);
  if (slot == nullptr) return nullptr;
  if (*slot) {
    ZRPtr<IZRVideoDecoder> decoder = *slot;
    if (ATake) *slot = nullptr;
    return decoder;
  }
  return FData.FReferenceFrame ? FData.FReferenceFrame->GetDecoder(APixelFormat, ALevelIndex, ATake) : nullptr;
}

// ---- Freeing ------------------------------------------------------------------------------------------------

// A free allocates nothing, so none stops part way for want of memory with some pictures gone: every form goes
// through the same walk of the reference chain and the same slots, one format at a time.
ZRPtr<IZRVideoFrame> TZRVideoFrame::ReferenceFrameHeld() {
  std::lock_guard<TCriticalSection> g(*FLock);
  return FData.FReferenceFrame;
}

void TZRVideoFrame::FreeOwnImages(int32_t AScaleDown, const TZRPixelFormat *AFormats, size_t ACount,
                                  bool AFreeDecoders) {
  const int32_t idx = ScaleLevelIndex(AScaleDown);
  // What is let go below may hold the last other reference to this frame: it stays alive until the lock is
  // left.
  const ZRPtr<IZRVideoFrame> self(this);
  std::lock_guard<TCriticalSection> g(*FLock);
  for (size_t i = 0; i < ACount; ++i) {
    const TZRPixelFormat format = AFormats[i];
    if (AFreeDecoders) {
      if (ZRPtr<IZRMMFContainer> *mmf = MMFSlot(format, idx)) *mmf = nullptr;
      if (ZRPtr<IZRVideoDecoder> *decoder = DecoderSlot(format, idx)) *decoder = nullptr;
    }
    for (int r = rt0; r <= rt270; ++r)
      if (ZRPtr<IZRImage> *slot = ImageSlot(TZRRotationType(r), format, idx)) *slot = nullptr;
  }
}

void TZRVideoFrame::FreeImages(int32_t AScaleDown, const std::vector<TZRPixelFormat> &APixelFormats, bool ARecursive,
                               bool AFreeDecoders) {
  if (ARecursive)
    if (const ZRPtr<IZRVideoFrame> reference = ReferenceFrameHeld())
      reference->FreeImages(AScaleDown, APixelFormats, ARecursive, AFreeDecoders);
  FreeOwnImages(AScaleDown, APixelFormats.data(), APixelFormats.size(), AFreeDecoders);
}

void TZRVideoFrame::FreeImagesOfFormat(int32_t AScaleDown, TZRPixelFormat APixelFormat, bool ARecursive,
                                       bool AFreeDecoders) {
  if (ARecursive)
    if (const ZRPtr<IZRVideoFrame> reference = ReferenceFrameHeld())
      reference->FreeImagesOfFormat(AScaleDown, APixelFormat, ARecursive, AFreeDecoders);
  FreeOwnImages(AScaleDown, &APixelFormat, 1, AFreeDecoders);
}

void TZRVideoFrame::FreeImagesAllLevels(const std::vector<TZRPixelFormat> &APixelFormats, bool ARecursive) {
  // Alive through every level, whatever the pictures and decoders let go of hold.
  const ZRPtr<IZRVideoFrame> self(this);
  for (int32_t level = 1; level <= 8; level *= 2)
    for (TZRPixelFormat format : APixelFormats) FreeImagesOfFormat(level, format, ARecursive, true);
}

void TZRVideoFrame::FreeImagesAllLevelsOfFormat(TZRPixelFormat APixelFormat, bool ARecursive) {
  const ZRPtr<IZRVideoFrame> self(this);
  for (int32_t level = 1; level <= 8; level *= 2) FreeImagesOfFormat(level, APixelFormat, ARecursive, true);
}

void TZRVideoFrame::FreeReferenceImages(const std::vector<TZRPixelFormat> &APixelFormats) {
  const ZRPtr<IZRVideoFrame> self(this);
  if (FData.FIsReferenceFrame) {
    // The reference frame is held here, not only through this frame's record, while it frees its chain.
    ZRPtr<IZRVideoFrame> reference;
    {
      std::lock_guard<TCriticalSection> g(*FLock);
      reference = FData.FReferenceFrame;
    }
    if (reference && reference->GetTemporalID() >= FData.FTemporalID)
      reference->FreeImagesAllLevels(APixelFormats, true);
  } else {
    FreeImagesAllLevels(APixelFormats, false);
  }
}

// ---- The request ------------------------------------------------------------------------------------------------

ZRPtr<IZRImage> TZRVideoFrame::GetImageByRequest(const TZRImageRequest &ARequest, SwsContext **AScaleCtx) {
  const TZRRotationType rot = RotationOf(ARequest.Rotated);
  const TZRPixelFormat fmt = ARequest.PixelFormat;
  if (FormatSlotIndex(fmt) < 0) RaiseUnableToDecode();

  // A decoder called below may drop the last reference to this frame (its caller's): the frame stays alive,
  // with its lock and slots, until the walk is over.
  const ZRPtr<IZRVideoFrame> self(this);
  // The cache is read and written under the frame's lock only: a slot is a reference that another thread
  // may be replacing.
  std::lock_guard<TCriticalSection> g(*FLock);
  // A level between the four is served at its slot's level, so that a slot only ever holds pictures of its
  // own size (a level-3 picture in the level-2 slot would be found by every level-2 request).
  const int32_t idx = ScaleLevelIndex(std::clamp(std::min(ARequest.ScaleDown, GetMaxScaleDown()), 1, 8));
  const int32_t level = 1 << idx;
  ZRPtr<IZRImage> &slot = *ImageSlot(rot, fmt, idx);

  auto cachedPicture = [](ZRPtr<IZRImage> &ASlot) { return ReadableCachedPicture(ASlot); };
  // The caller's final format. A cached picture is never converted in place: other callers may be reading it,
  // and its slot holds the decoder's format; a failed conversion gives the picture as it is.
  auto delivered = [&](const ZRPtr<IZRImage> &AImage) -> ZRPtr<IZRImage> {
    const TZRPixelFormat target = ARequest.TargetPixelFormat;
    if (!AImage || target == zrpfNone) return AImage;
    if (AImage->IsHWImage()) return AImage->ConvertHWImage(ARequest, AScaleCtx);
    if (AImage->GetPixelFormat() == target) return AImage;
    ZRPtr<IZRImage> converted = MakeZR<IZRImage, TZRImage>(AImage, target);
    return converted->GetPixelFormat() == target ? converted : AImage;
  };
  ZRPtr<IZRImage> result = cachedPicture(slot);
  if (result) return delivered(result);
  if (!ARequest.ExactScale)
    for (int32_t finer = idx - 1; finer >= 0; --finer)
      if (ZRPtr<IZRImage> cached = cachedPicture(*ImageSlot(rot, fmt, finer))) return delivered(cached);

  if (*DecoderSlot(fmt, idx)) {
    // Decoded already at another rotation: turn that picture instead of decoding again. It is turned from the
    // turn it really has (its tag): a decoder may leave a picture unturned whatever rotation was asked for, and
    // such a picture is already what an upright request wants.
    for (int source = rt0; source <= rt270; ++source) {
      if (TZRRotationType(source) == rot) continue;
      ZRPtr<IZRImage> cached = cachedPicture(*ImageSlot(TZRRotationType(source), fmt, idx));
      if (!cached) continue;
      const TZRRotationType has = cached->GetRotateType();
      if (has == rot) {
        slot = cached;
        return delivered(cached);
      }
      if (ZRPtr<IZRImage> turned = TZRAVFilterGraph::RotateImageTo(cached, has, rot)) {
        slot = turned;
        return delivered(turned);
      }
    }
  }

  // No decoder makes a picture without a layout: such a request fails without spoiling the frame for others.
  if (!DecodableFormat(fmt)) RaiseUnableToDecode();
  ZRPtr<IZRMem> frame = GetFrame();
  if (!frame || FData.FCorrupt || frame->GetSize() == 0) RaiseUnableToDecode();

  try {
    const ZRPtr<IZRMem> source = IsCustomVideoFormat(FData.FVideoFormat) ? FUnpackedCustomFrame : FFrame;
    if (FData.FIsKeyFrame)
      DecodeKeyFrame(ARequest, source, rot, level, idx);
    else
      DecodeOnReference(ARequest, source, rot, level, idx);
  } catch (const std::exception &e) {
    DebugWriteFmt("ExFrameTime = %s, %s", LocalTimeText(FData.FImageTime), std::string(e.what()));
    FData.FCorrupt = true;
    throw;
  }

  result = slot;
  if (result && HasFlags(FrameFlags({vffUseMMF, vffPreDecompress})) && FData.FKeyFrame) {
    try {
      TZRVideoFrame *key = FromInterface(FData.FKeyFrame.Get());
      ZRPtr<IZRMMFContainer> store;
      if (key != nullptr) {
        std::lock_guard<TCriticalSection> kg(*key->FLock);
        store = *key->MMFSlot(fmt, idx);
      }
      // The cache keeps the parked copy; the caller gets the heap picture, whose pixels a parked one cannot
      // hand out.
      if (store) slot = CreateMMFImage(result, store);
    } catch (...) {
      LogCurrentExceptionMessage();
    }
  }

  return delivered(result);
}

void TZRVideoFrame::DecodeKeyFrame(const TZRImageRequest &ARequest, const ZRPtr<IZRMem> &ASource,
                                   TZRRotationType ARotation, int32_t ALevel, int32_t AIndex) {
  const TZRPixelFormat fmt = ARequest.PixelFormat;
  FPerfData.FPS = FData.FCurrentFPS != 0 ? FData.FCurrentFPS : 25.0;
  FPerfData.KeyFrame = true;
  FPerfData.VideoFormat = FData.FVideoFormat;
  FPerfData.Resolution = SIZE{GetOriginalWidth(), GetOriginalHeight()};
  FPerfData.BandWidthMbps = FData.FOriginalSpeedInBps != 0 ? FData.FOriginalSpeedInBps / 131072.0 : 2.0;

  ZRPtr<IZRVideoDecoder> decoder;
  if (ZRPtr<IZRVideoFrame> donor = std::move(FData.FDecodersReferenceFrame)) {
    // The stream keeps one decoder: it goes on from the frames before this key frame, which it decodes without
    // any earlier picture, as a new one would (an ffmpeg decoder is flushed rather than opened again with its
    // threads; a maker decoder decodes a key frame by itself). Only a decoder made for what this frame needs
    // will do: a decoder takes one video format, and a maker decoder's scale-down factor is the level times the
    // layers its frames lack, so a key frame of another format, or sent with another number of layers, gets a
    // decoder of its own.
    TZRVideoFrame *previous = FromInterface(donor.Get());
    if (previous != nullptr && donor->GetVideoFormat() == GetVideoFormat() &&
        previous->GetScaleDownShift() == GetScaleDownShift())
      decoder = donor->GetDecoder(fmt, AIndex, true);
  }
  if (!decoder)
    decoder = CreateFrameDecoder(FFrame, FData.FVideoFormat, FUnpackedCustomFrame, fmt,
                                 ALevel << GetScaleDownShift());
  if (!decoder) RaiseUnableToDecode();
  decoder->SetTargetDirectXAdapter(ARequest.TargetDirectXAdapter);
  ZRPtr<IZRImage> image = decoder->DecodeFrame(ASource, ARotation, &FPerfData);
  if (!image) RaiseUnableToDecode();
  *ImageSlot(ARotation, fmt, AIndex) = image;
  *DecoderSlot(fmt, AIndex) = decoder;
  if (HasFlags(FrameFlags({vffUseMMF})) && !*MMFSlot(fmt, AIndex)) {
    const int64_t size = int64_t(image->GetWidth()) * image->GetHeight() * FData.FGOPSize * 2;
    *MMFSlot(fmt, AIndex) = NewMMFContainer(size > INT32_MAX ? -1 : int32_t(size));
  }
}

void TZRVideoFrame::DecodeOnReference(const TZRImageRequest &ARequest, const ZRPtr<IZRMem> &ASource,
                                      TZRRotationType ARotation, int32_t ALevel, int32_t AIndex) {
  if (!FData.FReferenceFrame) RaiseUnableToDecode();
  const TZRPixelFormat fmt = ARequest.PixelFormat;
  ZRPtr<IZRVideoFrame> referenceIntf = FData.FReferenceFrame;
  TZRVideoFrame *ref = FromInterface(referenceIntf.Get());
  if (ref == nullptr) RaiseUnableToDecode();
  // This frame's lock is held; the reference frame's lock comes second, always in this order.
  std::lock_guard<TCriticalSection> rg(*ref->FLock);
  FPerfData.KeyFrame = false;
  // The size this frame announces, which its decoded picture may not exceed.
  FPerfData.Resolution = SIZE{GetOriginalWidth(), GetOriginalHeight()};
  // A frame on top of a failed one cannot be decoded right, even when the failed frame kept the decoder; the
  // failure spreads forward until the next key frame.
  if (ref->FData.FCorrupt) RaiseUnableToDecode();

  const int32_t refIndex = ScaleLevelIndex(std::min(ALevel, ref->GetMaxScaleDown()));
  auto refOwnsDecoder = [&] { return static_cast<bool>(*ref->DecoderSlot(fmt, refIndex)); };
  if (!refOwnsDecoder()) {
    ref->AddFlags(TZRVideoFrameFlags(FData.FFlags.load() | FrameFlags({vffPreDecompress})));
    ref->GetImageByRequest(MakeReferenceImageRequest(ARequest, ALevel, !HasFlags(FrameFlags({vffReversePlayback}))),
                           nullptr);
  }
  ref->PrepareReferenceDecoder(ALevel, fmt);
  if (!refOwnsDecoder()) {
    // The reference frame answered from its cache while the decoder had moved on past it: its pictures go,
    // so that the chain is decoded again up to it.
    for (int r = rt0; r <= rt270; ++r) *ref->ImageSlot(TZRRotationType(r), fmt, refIndex) = nullptr;
    ref->GetImageByRequest(MakeReferenceImageRequest(ARequest, ALevel, true), nullptr);
  }

  if (FData.FIsReferenceFrame) {
    ZRPtr<IZRVideoDecoder> *refSlot = ref->DecoderSlot(fmt, refIndex);
    *DecoderSlot(fmt, AIndex) = *refSlot;
    if (ref->FData.FTemporalID == FData.FTemporalID) *refSlot = nullptr;
    ZRPtr<IZRImage> image = DecodeWithDecoder(ASource, fmt, ARotation, ALevel);
    if (!image) RaiseUnableToDecode();
    *ImageSlot(ARotation, fmt, AIndex) = image;
    if (ARequest.DropReferenceImage && ref->FData.FTemporalID == FData.FTemporalID)
      ref->FreeImagesOfFormat(ALevel, fmt, true, true);
  } else {
    // A frame nothing is decoded on top of borrows the reference frame's decoder and leaves it there.
    const int32_t level = std::min(ALevel, ref->GetMaxScaleDown());
    ZRPtr<IZRVideoDecoder> decoder = *ref->DecoderSlot(fmt, ScaleLevelIndex(level));
    if (!decoder) RaiseUnableToDecode();
    // Decoded with this frame's own record, which says it is no key frame.
    ZRPtr<IZRImage> image = decoder->DecodeFrame(ASource, ARotation, &FPerfData);
    if (!image) RaiseUnableToDecode();
    *ImageSlot(ARotation, fmt, AIndex) = image;
  }
}

ZRPtr<IZRImage> TZRVideoFrame::DecodeWithDecoder(const ZRPtr<IZRMem> &ASource, TZRPixelFormat AFormat,
                                                 TZRRotationType ARotation, int32_t ALevel) {
  const int32_t level = std::min(ALevel, GetMaxScaleDown());
  const int32_t idx = ScaleLevelIndex(level);
  ZRPtr<IZRVideoDecoder> decoder = *DecoderSlot(AFormat, idx);
  if (!decoder) {
    if (!FData.FIsKeyFrame) RaiseUnableToDecode();
    GetImage(level, AFormat, false, true, true);
    decoder = *DecoderSlot(AFormat, idx);
    if (!decoder) RaiseUnableToDecode();
  }
  return decoder->DecodeFrame(ASource, ARotation, &FPerfData);
}

void TZRVideoFrame::PrepareReferenceDecoder(int32_t ALevel, TZRPixelFormat AFormat) {
  const int32_t level = std::min(ALevel, GetMaxScaleDown());
  const int32_t idx = ScaleLevelIndex(level);
  const ZRPtr<IZRVideoFrame> self(this); // alive until the lock is left, whatever the decode drops
  std::lock_guard<TCriticalSection> g(*FLock);
  if (*DecoderSlot(AFormat, idx) || GetVideoFormat() != vfZRLibQVD) return;
  ZRPtr<IZRImage> base = *ImageSlot(rt0, AFormat, idx);
  // The base must be the picture of exactly this level: the decoder goes on at its size.
  if (!base) base = GetImage(level, AFormat, false, true, true);
  // The same factor as a key frame's decoder: the level times the layers the frame lacks.
  ZRPtr<IZRVideoDecoder> decoder = CreateZRLibFrameDecoder(GetFrame(), AFormat, level << GetScaleDownShift());
  if (ZRPtr<IZRQVDVideoDecoder> qvd = decoder.As<IZRQVDVideoDecoder>()) qvd->SetBaseImage(base);
  *DecoderSlot(AFormat, idx) = decoder;
}

// ---- Recompressed copies ------------------------------------------------------------------------------------

ZRPtr<IZRMem> TZRVideoFrame::GetRecompressedFrame(int32_t AScaleDown) {
  const ZRPtr<IZRVideoFrame> self(this); // alive until the lock is left, whatever the decode drops
  std::lock_guard<TCriticalSection> g(*FLock);
  if (FData.FMaxRecompressScaleDown == 0) {
    int32_t w = GetOriginalWidth() / 16, h = GetOriginalHeight() / 16, m = 1;
    const int32_t maxScale = GetMaxScaleDown();
    while (m < maxScale && w % 2 == 0 && h % 2 == 0) {
      m *= 2;
      w /= 2;
      h /= 2;
    }
    FData.FMaxRecompressScaleDown = m;
  }
  const int32_t s = std::min(AScaleDown, FData.FMaxRecompressScaleDown);
  if (s <= 1) return FFrame;
  ZRPtr<IZRMem> &slot = FData.FRecompressedFrames[size_t(ScaleLevelIndex(s) - 1)];
  if (slot) return slot;
  ZRPtr<IZRMem> copy = RecompressImage(GetImage(s, zrpfYUY2, false, true, true), 85);
  // An encoder that could not make the copy leaves it empty; that is not kept, so the next request makes it.
  if (copy && copy->GetSize() > 0) slot = copy;
  return copy;
}
