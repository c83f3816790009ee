// The pictures of custom layers as textures, kept from frame to frame. A server sends its layers' pictures
// with every frame's record, so a picture is decoded and uploaded once per cache (the display detector keeps
// one per codec instance) and found again in later frames by its key: the length and a 64-bit hash of its
// encoded bytes, and the texture's size. The pictures of one cache all come from one stream, whose server draws
// what it likes anyway, so two pictures of one key (which no stream meets by chance) need no telling apart.
//
// A texture is no larger than the picture, nor than the place the frame draws it into (the largest, when it
// shows at several), nor than the panel: a picture of 4096 x 4096 shown in a corner costs the device what the
// corner shows. What the cache keeps so follows what a panel can show, not what a record holds.
//
// What a frame may do is its budget's (TZRLayerBudget). A new picture's work (decoding it whole, scaling it to
// the texture's size, uploading) is asked for from its header alone, before anything of it is decoded, so a
// picture the frame has no room for costs nothing. A single new picture may take a frame's whole allowance,
// however large; what it went beyond the allowance the next frames pay from theirs before they take a new
// picture (the cache carries it from frame to frame), so a stream of new large pictures costs its frames no
// more, on the whole, than the allowance. A picture that cannot be decoded is remembered as such.
//
// The cache keeps at most MaxPictures pictures and MaxBytes(panel) of textures, twice what one frame may show;
// past that the one used longest ago goes (never one of the frame being drawn: a frame's pictures always fit).
// Textures live on one device. Each frame checks it: a device lost since (its serial the same, its count of
// losses not) has its textures deleted and uploaded again as frames show them, and another device starts the
// cache afresh. A texture is deleted only while its record is still the cache's, on a device of the same serial:
// the textures of a destroyed device went with it, and their IDs may be someone else's by then.
//
// A cache belongs to the thread that renders (the codec's runner thread); it is not locked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "analytics/classic/ZRLayerBudget.h"
#include "lists/ZRMem.h"

class IZRImage;
class TZRDirectX;

// What identifies a picture's encoded bytes.
struct TZRLayerPictureKey {
  uint64_t Hash = 0;
  int64_t Size = 0;
  bool operator==(const TZRLayerPictureKey &) const = default;
};
TZRLayerPictureKey LayerPictureKey(IZRMem &AEncoded);

// One place of a layer's picture list: the encoded picture (nil: a place without picture) and its key.
struct TZRLayerPicture {
  ZRPtr<IZRMem> Encoded;
  TZRLayerPictureKey Key;
};

class TZRLayerPictureCache {
public:
  // Twice the pictures one frame may show (one a command).
  static constexpr size_t MaxPictures = 2 * size_t(ZRLayerMaxCommandsPerFrame);
  // Twice the texture bytes one frame may show in APanel: its pictures' textures hold at most the pixels they
  // cover (ZRLayerBudget.h), four bytes each.
  static int64_t MaxBytes(const TZRDXRect &APanel);

  // What a picture gives a frame: a texture, no picture at all (it cannot be decoded, or is too large for a
  // layer's picture), no room in the frame's budget, or a texture the device failed to make.
  enum class TState : uint8_t { Ready, NoPicture, Refused, Failed };
  struct TTexture {
    TState State;
    int32_t ID = -1;
  };

  TZRLayerPictureCache() = default;
  // Deletes its textures.
  ~TZRLayerPictureCache();
  TZRLayerPictureCache(const TZRLayerPictureCache &) = delete;
  TZRLayerPictureCache &operator=(const TZRLayerPictureCache &) = delete;

  // A new frame drawn into APanel: the pictures it uses stay until it ends.
  void BeginFrame(const TZRDXRect &APanel);
  // The texture of APicture on ADirectX for a place of APlace pixels (whole, at least 1 x 1, within the panel):
  // the cached one, or decoded and uploaded now within ABudget.
  TTexture Texture(TZRDirectX *ADirectX, const TZRLayerPicture &APicture, const TPoint &APlace,
                   TZRLayerBudget &ABudget);

  size_t Count() const { return FEntries.size(); }
  int64_t Bytes() const { return FBytes; }
  // Pictures decoded so far, and textures made.
  int32_t Decodes() const { return FDecodes; }
  int32_t Uploads() const { return FUploads; }
  // The work earlier frames did beyond their allowances, still to be paid.
  int64_t OwedWork() const { return FOwedWork; }

private:
  struct TEntryKey {
    TZRLayerPictureKey Picture;
    int32_t Width = 0, Height = 0; // the texture's
    bool operator==(const TEntryKey &) const = default;
  };
  struct TEntryKeyHash {
    size_t operator()(const TEntryKey &AKey) const {
      return size_t(AKey.Picture.Hash ^ (uint64_t(AKey.Width) << 32 | uint32_t(AKey.Height)) * 0x9E3779B97F4A7C15ull);
    }
  };
  struct TEntry {
    // Ready, or NoPicture and Failed, which are final.
    TState State = TState::NoPicture;
    int32_t Texture = -1;
    int64_t Bytes = 0; // the texture's
    uint64_t LastFrame = 0;
  };
  using TEntries = std::unordered_map<TEntryKey, TEntry, TEntryKeyHash>;

  // Marks AEntry as one of the frame's.
  void Use(TEntry &AEntry);
  // Room for one more entry of ABytes beside the frame's: the entries used longest ago go, none of this frame.
  bool MakeRoom(int64_t ABytes);
  // Decodes APicture, scales it to AKey's size and uploads it.
  TEntry Load(TZRDirectX *ADirectX, const TZRLayerPicture &APicture, const TEntryKey &AKey);
  int32_t Upload(TZRDirectX *ADirectX, const ZRPtr<IZRImage> &AImage);
  // Drawing goes to ADirectX: another device, or a loss of this one, starts the cache afresh.
  void UseDevice(TZRDirectX *ADirectX);
  // The frame's budget takes on what earlier frames still owe (once a frame; the frames between that showed no
  // picture paid their allowances).
  void Charge(TZRLayerBudget &ABudget);
  void Delete(TEntries::iterator AEntry);
  // Forgets every entry, deleting the textures that are still the cache's.
  void Clear();

  TEntries FEntries;
  int64_t FBytes = 0;
  int64_t FMaxBytes = 0;
  // The entries of this frame and their bytes.
  size_t FFrameCount = 0;
  int64_t FFrameBytes = 0;
  TZRDirectX *FDevice = nullptr; // compared, never followed: it may be gone
  uint64_t FDeviceSerial = 0;
  uint32_t FDeviceLosses = 0;
  uint64_t FFrame = 0;
  // Owed at the start of the frame after FChargedFrame.
  int64_t FOwedWork = 0;
  uint64_t FChargedFrame = 0;
  int32_t FDecodes = 0;
  int32_t FUploads = 0;
};
