// The pictures of custom layers as textures, kept from frame to frame. A server sends its layers' pictures
// with every frame's record, so a picture is decoded and uploaded once per cache (the display detector keeps
// one per codec instance) and found again in later frames by its key: the length and a 64-bit hash of its
// encoded bytes. The pictures of one cache all come from one stream, whose server draws what it likes anyway,
// so two pictures of one key (which no stream meets by chance) need no telling apart.
//
// What a frame may do is its budget's (TZRLayerBudget: pictures decoded, pictures uploaded and their bytes).
// A single new picture may take a frame's whole upload allowance, however large; what it went beyond the
// allowance the next frames pay from theirs before they upload anything (the cache carries it from frame to
// frame), so a stream of new large pictures costs its frames no more, on the whole, than the allowance. A
// picture that cannot be decoded, or that is larger than a layer's picture may be, is remembered as such, and
// one the frame's uploads had no room for keeps its size, so neither is decoded again only to be refused.
//
// The cache keeps at most MaxPictures pictures and MaxBytes of textures, room for the largest picture and the
// frame's others; past that the one used longest ago goes (never one of the frame being drawn: a picture that
// does not fit then is refused like one over the budget). Textures live on one device. Each frame checks it: a device lost since (its serial the same, its
// count of losses not) has its textures deleted and uploaded again as frames show them, and another device
// starts the cache afresh. A texture is deleted only while its record is still the cache's, on a device of
// the same serial: the textures of a destroyed device went with it, and their IDs may be someone else's by
// then.
//
// A cache belongs to the thread that renders (the codec's runner thread); it is not locked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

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
  static constexpr size_t MaxPictures = 32;
  static constexpr int64_t MaxBytes = int64_t(ZRLayerMaxPictureSide) * ZRLayerMaxPictureSide * 4 + (int64_t(32) << 20);

  // What a picture gives a frame: a texture, no picture at all (it cannot be decoded, or is too large for any
  // texture), no room in the frame's budget or in the cache, or a texture the device failed to make.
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

  // A new frame: the pictures it uses stay until it ends.
  void BeginFrame() { ++FFrame; }
  // The texture of APicture on ADirectX: the cached one, or decoded and uploaded now within ABudget.
  TTexture Texture(TZRDirectX *ADirectX, const TZRLayerPicture &APicture, TZRLayerBudget &ABudget);

  size_t Count() const { return FEntries.size(); }
  int64_t Bytes() const;
  // Pictures decoded so far, and textures made.
  int32_t Decodes() const { return FDecodes; }
  int32_t Uploads() const { return FUploads; }
  // The upload bytes earlier frames went beyond their allowances, still to be paid.
  int64_t OwedBytes() const { return FOwedBytes; }

private:
  struct TEntry {
    TZRLayerPictureKey Key;
    // Refused: not uploaded yet (its size known once it was decoded); NoPicture and Failed are final.
    TState State;
    int32_t Width = 0, Height = 0;
    int32_t Texture = -1;
    uint64_t LastFrame = 0;
    int64_t TextureBytes() const { return int64_t(Width) * Height * 4; }
    int64_t Bytes() const { return Texture >= 0 ? TextureBytes() : 0; }
  };

  TEntry *Find(const TZRLayerPictureKey &AKey);
  // Room for one more entry and ABytes more texture bytes: the entries used longest ago go, none of this
  // frame.
  bool MakeRoom(int64_t ABytes);
  // Decodes APicture and uploads it, as far as ABudget and the room allow; AEntry says how far it came.
  void Load(TZRDirectX *ADirectX, const TZRLayerPicture &APicture, TZRLayerBudget &ABudget, TEntry &AEntry);
  int32_t Upload(TZRDirectX *ADirectX, const ZRPtr<IZRImage> &AImage);
  // Drawing goes to ADirectX: another device, or a loss of this one, starts the cache afresh.
  void UseDevice(TZRDirectX *ADirectX);
  // The frame's budget takes on what earlier frames still owe (once a frame; the frames between that showed no
  // picture paid their allowances).
  void Charge(TZRLayerBudget &ABudget);
  // Forgets every entry, deleting the textures that are still the cache's.
  void Clear();

  std::vector<TEntry> FEntries;
  TZRDirectX *FDevice = nullptr; // compared, never followed: it may be gone
  uint64_t FDeviceSerial = 0;
  uint32_t FDeviceLosses = 0;
  uint64_t FFrame = 0;
  // Owed at the start of the frame after FChargedFrame.
  int64_t FOwedBytes = 0;
  uint64_t FChargedFrame = 0;
  int32_t FDecodes = 0;
  int32_t FUploads = 0;
  bool FLogged = false;
};
