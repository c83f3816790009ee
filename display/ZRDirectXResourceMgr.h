// The one owner of every Direct3D 9 and D3DX 9 object of the display engine: textures, surfaces, additional
// swap chains, fonts, effects and sprites. Callers keep an integer ID per object (-1 for none) and look the
// record up whenever they use it.
//
// Each kind has its own records and its own first-in first-out queue of free IDs: a deleted record stays in
// place, marked Deleted and with its interfaces released, until a creation reuses its ID; only when no ID is
// free does the kind grow by one record. Records never move and are never freed while the manager lives, so
// a record pointer stays valid; its contents belong to whoever holds its ID.
//
// One re-entrant lock covers every creation, deletion, look-up and the lost, reset, destroy and scale-change
// handling of a device, so creations on the threads that call the compressor never race with the drawing
// thread's look-ups.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "display/ZRDirectX.h"
#include "display/ZRFastDirectXFont.h"
#include "display/ZRRect.h"
#include "lists/ZRKeyedList.h"
#include "lists/ZRList.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3DX9.h"
#include "platform/win/Classes.h"
#include "platform/win/SyncObjs.h"

class TZRTexturePool;

enum TZRDirectXState : uint8_t { dxLost, dxOk };
// Where a texture's content comes from when it is re-created.
enum TZRDirectXResourceLocation : uint8_t { LOCATION_FILE, LOCATION_RESOURCE, LOCATION_MEMORY, LOCATION_FILE_IN_MEMORY };
enum TZRSurfaceType : uint8_t { stSURFACE, stDEPTHSURFACE, stRENDERTARGET, stLEVEL };
enum TZRDirectXFontType : uint8_t { ftNormal, ftFast };

// The animation state of one place that shows an animated strip; kept by that user.
struct TZRAnimatedTextureControl {
  uint32_t FPhaseIndex = 0;
  uint32_t FLastPhaseChange = 0; // tick count of the last change; 0 = never
  uint32_t FPhaseChangeInterval = 1; // milliseconds per phase
};

struct TZRDirectXTexture {
  int32_t Tag = 0; // the key a texture pool matches
  // The texture pool that made the texture (nil: none). A pool keeps bare IDs, and an ID it lost with a
  // device may name another owner's texture by the time the pool looks again: only a record that still names
  // the pool is the pool's to hand out or to delete.
  const TZRTexturePool *OwnerPool = nullptr;
  std::string Name; // file of a texture loaded from a file
  D3DPOOL Pool = D3DPOOL_DEFAULT;
  uint32_t Usage = 0;
  uint32_t Width = 0;
  uint32_t Depth = 0;
  uint32_t Height = 0;
  uint32_t Levels = 0;
  D3DFORMAT Format = D3DFMT_UNKNOWN;
  bool Deleted = false;
  TZRDirectX *DirectX = nullptr;
  ZRPtr<IDirect3DTexture9> Texture;
  TZRDirectXResourceLocation Location = LOCATION_FILE;
  int32_t SurfaceID = -1;            // the record of mip level 0, with NeedSurfaceLevel
  int32_t DepthSencilSurfaceID = -1; // the depth-stencil record, with NeedDepthSencil
  bool NeedDepthSencil = false;
  bool NeedSurfaceLevel = false;
  // The caller's stream of a texture made from a stream; not owned and not read after the creation (the
  // record re-creates from Data).
  TMemoryStream *Stream = nullptr;
  // The record's own copy of the encoded picture of a texture made from memory, for re-creation after a
  // reset; kept only for textures of the default pool.
  std::vector<uint8_t> Data;
  bool Animated = false;
  uint32_t PhaseCount = 1;
  TZRDXRect PhaseTextRect{0, 0, 1, 1};
  int32_t OnePhaseWidth = 0;
  TZRAdditionalImageData ImageData;
  // What the pool user that last drew into the texture drew, as that user's own key ("": not known), so that
  // the same drawing need not be made again; emptied whenever the texture is made again (its content is lost).
  std::string DrawnContent;

  // Rebuilds the texture on its device from the record's values (the level-0 surface record of AManager, or
  // of the global manager, follows it). S_OK when nothing is to be made.
  HRESULT ReCreate(TZRDirectXResourceMgr *AManager = nullptr);
  // PhaseTextRect := phase AAnimControl.FPhaseIndex of the strip.
  void SetPhase(const TZRAnimatedTextureControl &AAnimControl);
  // Advances the phase by the time elapsed since the last change; past the last phase it restarts at 0.
  void UpDatePhaseByTime(TZRAnimatedTextureControl &AAnimControl);
  void UpDatePhaseByFrame(TZRAnimatedTextureControl &AAnimControl);

private:
  HRESULT DoReCreate();
};

struct TZRDirectXSurface {
  D3DPOOL Pool = D3DPOOL_DEFAULT;
  uint32_t Width = 0;
  TZRSurfaceType _Type = stSURFACE;
  uint32_t Height = 0;
  D3DFORMAT Format = D3DFMT_UNKNOWN;
  bool Deleted = false;
  TZRDirectX *DirectX = nullptr;
  ZRPtr<IDirect3DSurface9> Surface;
  bool Lockable = false;
  D3DMULTISAMPLE_TYPE MultiSample = D3DMULTISAMPLE_NONE;
  int32_t MultiSampleQuality = 0;
  TZRAdditionalImageData ImageData;

  HRESULT ReCreate();

private:
  HRESULT DoReCreate();
};

struct TZRDirectXSwapChain {
  bool Deleted = false;
  TZRDirectX *DirectX = nullptr;
  ZRPtr<IDirect3DSwapChain9> SwapChain;
  bool ScreenSize = false; // the back buffer follows the device's back-buffer size
  D3DPRESENT_PARAMETERS Parameters{};

  HRESULT ReCreate();

private:
  HRESULT DoReCreate();
};

struct TZRDirectXFont {
  std::u16string Name; // face name
  ZRPtr<ID3DXFont> Font;
  double Scale = 1.0;
  int32_t Width = 0;
  bool Italic = false;
  int32_t Height = 0; // unscaled
  uint32_t Weight = 0;
  uint8_t CharSet = 0;
  uint8_t Quality = 0;
  bool Deleted = false;
  TZRDirectX *DirectX = nullptr;
  ZRPtr<IZRFastDirectXFont> FastFont;
  TZRDirectXFontType FontType = ftNormal;
  uint32_t MipLevels = 0;
  int32_t ScaleFontID = -1;
  uint8_t PitchAndFamily = 0;
  uint8_t OutputPrecision = 0;
  TZRInitialFontCacheSize InitialCacheSize = ifc256;

  // Builds the font at the device's current scale; S_FALSE for an unknown font type. A re-creation that runs
  // out of memory leaves the record empty and answers E_OUTOFMEMORY (so do the other records' ReCreate).
  HRESULT ReCreate();

private:
  HRESULT DoReCreate();
};

struct TZRDirectXEffect {
  std::u16string Name; // file
  ZRPtr<ID3DXEffectPool> Pool;
  uint32_t Flags = 0;
  ZRPtr<ID3DXEffect> Effect;
  bool Deleted = false;
  const D3DXMACRO *Defines = nullptr;
  ID3DXInclude *Include = nullptr;
  TZRDirectX *DirectX = nullptr;
};

struct TZRDirectXSprite {
  std::u16string Name;
  ZRPtr<ID3DXSprite> Sprite;
  bool Deleted = false;
  TZRDirectX *DirectX = nullptr;
};

using PZRDirectXTexture = TZRDirectXTexture *;
using PZRDirectXSurface = TZRDirectXSurface *;
using PZRDirectXSwapChain = TZRDirectXSwapChain *;
using PZRDirectXFont = TZRDirectXFont *;
using PZRDirectXEffect = TZRDirectXEffect *;
using PZRDirectXSprite = TZRDirectXSprite *;

class TZRDirectXResourceMgr {
public:
  using TNotifyEvent = std::function<void(TZRDirectXResourceMgr *ASender)>;

  TZRDirectXResourceMgr();
  ~TZRDirectXResourceMgr();
  TZRDirectXResourceMgr(const TZRDirectXResourceMgr &) = delete;
  TZRDirectXResourceMgr &operator=(const TZRDirectXResourceMgr &) = delete;

  // ---- Creations: each returns an HRESULT and writes the new ID (-1 on failure) to its last argument.

  HRESULT CreateTexture(TZRDirectX *ADirectX, uint32_t AWidth, uint32_t AHeight, uint32_t ALevels, uint32_t AUsage,
                        D3DFORMAT AFormat, D3DPOOL APool, int32_t &ATextureID);
  HRESULT CreateTextureWithSurface(TZRDirectX *ADirectX, uint32_t AWidth, uint32_t AHeight, uint32_t ALevels,
                                   uint32_t AUsage, D3DFORMAT AFormat, D3DPOOL APool, int32_t &ATextureID,
                                   int32_t &ASurfaceLevelOne);
  HRESULT CreateSurface(TZRDirectX *ADirectX, uint32_t AWidth, uint32_t AHeight, D3DFORMAT AFormat, D3DPOOL APool,
                        int32_t &ASurfaceID);
  HRESULT CreateDepthSencilSurface(TZRDirectX *ADirectX, uint32_t AWidth, uint32_t AHeight, D3DFORMAT AFormat,
                                   int32_t &ASurfaceID);
  HRESULT CreateRenderTarget(TZRDirectX *ADirectX, uint32_t AWidth, uint32_t AHeight, D3DFORMAT AFormat,
                             D3DMULTISAMPLE_TYPE AMultiSample, uint32_t AMultisampleQuality, BOOL ALockable,
                             int32_t &ASurfaceID);
  HRESULT CreateSwapChain(TZRDirectX *ADirectX, HWND AHandle, bool AScreenSize, int32_t AWidth, int32_t AHeight,
                          int32_t &ASwapChainID);
  HRESULT CreateSwapChainForScreen(TZRDirectX *ADirectX, HWND AHandle, int32_t &ASwapChainID);
  HRESULT CreateFont(TZRDirectX *ADirectX, int32_t AHeight, int32_t AWidth, uint32_t AWeight, uint32_t AMipLevels,
                     BOOL AItalic, uint32_t ACharSet, uint32_t AOutputPrecision, uint32_t AQuality,
                     uint32_t APitchAndFamily, const std::u16string &AFile, int32_t &AFontID);
  HRESULT CreateFastFont(TZRDirectX *ADirectX, int32_t AHeight, int32_t AWidth, uint32_t AWeight,
                         uint32_t AMipLevels, BOOL AItalic, uint32_t ACharSet, uint32_t AOutputPrecision,
                         uint32_t AQuality, uint32_t APitchAndFamily, const std::u16string &AFile,
                         TZRInitialFontCacheSize AInitialCacheSize, int32_t &AFontID);
  HRESULT CreateTextureFromFile(TZRDirectX *ADirectX, const std::string &AFile, uint32_t AWidth, uint32_t AHeight,
                                uint32_t AMipLevels, uint32_t AUsage, D3DFORMAT AFormat, D3DPOOL APool,
                                int32_t &ATextureID);
  HRESULT CreateTextureFromFileInMemory(TZRDirectX *ADirectX, int32_t AWidth, int32_t AHeight, const void *AData,
                                        int32_t ADataSize, D3DFORMAT AFormat, uint32_t AMipLevels, D3DPOOL APool,
                                        int32_t &ATextureID);
  HRESULT CreateTextureFromStream(TZRDirectX *ADirectX, TMemoryStream *AStream, uint32_t AWidth, uint32_t AHeight,
                                  uint32_t AMipLevels, uint32_t AUsage, D3DFORMAT AFormat, D3DPOOL APool,
                                  int32_t &ATextureID);
  HRESULT CreateEffectFromFile(TZRDirectX *ADirectX, const std::string &AFile, const D3DXMACRO *ADefines,
                               ID3DXInclude *AInclude, uint32_t AFlags, ID3DXEffectPool *APool,
                               int32_t &AEffectID, ID3DXBuffer **AErrors);
  HRESULT CreateSprite(TZRDirectX *ADirectX, int32_t &ASpriteID);
  HRESULT CreateAnimatedTextureFromFile(TZRDirectX *ADirectX, const std::string &AFile, uint32_t AFullWidth,
                                        uint32_t ATextureWidth, uint32_t ATextureHeight, int32_t APhaseCount,
                                        uint32_t APhaseChangeInterval, uint32_t AMipLevels, uint32_t AUsage,
                                        D3DFORMAT AFormat, D3DPOOL APool, int32_t &ATextureID);
  HRESULT CreateAnimatedTextureFromStream(TZRDirectX *ADirectX, TMemoryStream *AStream, uint32_t AFullWidth,
                                          uint32_t ATextureWidth, uint32_t ATextureHeight, int32_t APhaseCount,
                                          uint32_t APhaseChangeInterval, uint32_t AMipLevels, uint32_t AUsage,
                                          D3DFORMAT AFormat, D3DPOOL APool, int32_t &ATextureID);
  // Wraps the hardware picture's own surface (nothing is created). S_FALSE, and the ID unchanged, for a
  // picture without size or without a hardware surface.
  HRESULT AddSurfaceFromHWImage(const ZRPtr<IZRImage> &AImage, int32_t &ASurfaceID);

  // ---- Look-ups: the record for 0 <= ID < count of records, else nil. A deleted record is returned too
  // (Deleted set, no interface).

  PZRDirectXTexture GetTexture(int32_t AID);
  PZRDirectXSurface GetSurface(int32_t AID);
  PZRDirectXSwapChain GetSwapChain(int32_t AID);
  PZRDirectXEffect GetEffect(int32_t AID);
  PZRDirectXSprite GetSprite(int32_t AID);
  PZRDirectXFont GetFont(int32_t AID);
  // AScale := the record's scale (1.0 for an ID out of range); the result is the record its ScaleFontID names
  // when that is in range, else the record itself.
  PZRDirectXFont GetFont(int32_t AID, double &AScale);

  // ---- Deletions: True when the ID named a live record; the caller's variable becomes -1 in every case.
  // Deleting a record that is already deleted changes nothing.

  bool DeleteTexture(int32_t &AID);
  bool DeleteSurface(int32_t &AID);
  bool DeleteSwapChain(int32_t &AID);
  bool DeleteFont(int32_t &AID);
  bool DeleteEffect(int32_t &AID);
  bool DeleteSprite(int32_t &AID);

  // ---- Texture pools, by name

  TZRTexturePool *GetTexturePool(const std::string &AName);
  void DestroyTexturePool(const std::string &AName);

  // ---- Device events (called by the device before its own handlers)

  void OnLostDevice(TZRDirectX *ADirectX);
  void OnResetDevice(TZRDirectX *ADirectX);
  void DestroyDevice(TZRDirectX *ADirectX);
  void ScaleFactorChanged(TZRDirectX *ADirectX);

  // Called before the one retry of a creation that ran out of video memory.
  void SetOutOfMemoryEvent(TNotifyEvent AOnOutOfMemory);
  void Lock();
  void UnLock();
  // Releases every interface of every live record and empties all six kinds. A walk like the device events:
  // a released interface's owner may end the engine, and the manager then goes when the walk is over.
  void DestroyResources();
  // Whether the manager is inside a call that calls out to the caller's code: a device-event walk (fonts,
  // effects, sprites, font constructors), a creation (the out-of-memory event, font constructors) or a deletion
  // (what a released interface's owner does as it goes). One ended meanwhile (the engine going) frees itself
  // when the outermost such call is over.
  bool Walking() const { return FWalking > 0; }
  void FreeAfterWalk() { FFreeAfterWalk = true; }
  // Holds the lock and the walking count through such a call; the last hold of a manager ended meanwhile frees
  // it. A texture pool holds its manager so through a request.
  class TWalk;

  bool CreateDepthSencilForRenderTarget() const { return FCreateDepthSencilForRenderTarget; }
  void SetCreateDepthSencilForRenderTarget(bool AValue) { FCreateDepthSencilForRenderTarget = AValue; }
  TZRDirectXState State() const { return FState; }

  // Live resources of each kind.
  int32_t FontCount();
  int32_t EffectCount();
  int32_t SpriteCount();
  int32_t TextureCount();
  int32_t SurfaceCount();
  int32_t SwapChainCount();

private:
  // The free IDs of one kind, oldest first. Room for the ID of every record is made before the record is
  // stored, so that queueing an ID when its record is deleted never allocates: deletions run in destructors
  // and in a device's teardown, where they must not fail half way.
  class TFreeIDs : public TZRList<int32_t> {
  public:
    void MakeRoom(int32_t ACount);
  };
  template <class R> struct TKind {
    std::vector<std::unique_ptr<R>> Records;
    ZRPtr<TFreeIDs> Deleted;
  };
  // Room for AExtra more records of the kind and for all their IDs in its free-ID queue, so that storing them
  // and deleting them later allocate nothing. Raises (changing nothing) when the room cannot be had.
  template <class R> void MakeRoom(TKind<R> &AKind, size_t AExtra = 1);
  // Takes an ID (the oldest freed one, else a new last index) for ARecord; allocates nothing once MakeRoom
  // was called for it.
  template <class R> int32_t Store(TKind<R> &AKind, std::unique_ptr<R> ARecord);
  template <class R> R *Find(TKind<R> &AKind, int32_t AID);
  template <class R> int32_t LiveCount(TKind<R> &AKind);
  template <class R> bool MarkDeleted(TKind<R> &AKind, int32_t &AID, R *&ARecord);
  // Every deletion: marks the live record of AID deleted, queues its ID and releases its interfaces (a
  // texture also its level-0 and depth-stencil surfaces and its copy of the encoded picture).
  template <class R> bool DeleteRecord(TKind<R> &AKind, int32_t &AID);
  // A deleted surface that a live texture names as its level or depth-stencil surface is no longer the
  // texture's.
  void ForgetTextureSurface(int32_t ASurfaceID);
  // Calls AStep with each live record of ADirectX that existed when the walk began, by index: a step calls
  // out to code that may add records (the list may move), delete them or give a deleted one's ID to a new
  // record, so each record is looked up again at its turn. A step holds its own reference to what it calls.
  template <class R, class F> void EachOfDevice(TKind<R> &AKind, TZRDirectX *ADirectX, F &&AStep);
  // DestroyResources without the walk's hold on the manager, for its destructor.
  void ReleaseResources();
  int32_t FWalking = 0;
  bool FFreeAfterWalk = false;

  // What a texture creation asks for; the 9Ex pool rule is applied to Pool and Usage when the record is made.
  struct TTextureRequest {
    TZRDirectXResourceLocation Location;
    uint32_t Width;
    uint32_t Height;
    uint32_t Levels;
    uint32_t Usage;
    D3DFORMAT Format;
    D3DPOOL Pool;
    std::string Name{};              // file of a texture loaded from a file
    TMemoryStream *Stream = nullptr; // the caller's stream of a texture made from a stream
  };
  // Makes the texture into the record from the record's values (pool and usage after the pool rule).
  using TTextureCreation = std::function<HRESULT(IDirect3DDevice9 *ADevice, TZRDirectXTexture &ARecord)>;
  // The one path of every texture creation: the record from ARequest, the texture through ACreate with the
  // one retry, then, on success, AKeep as the record's own copy of the encoded picture when the texture lives
  // in the default pool, the depth rule with the requested usage, and the record stored under a new ID.
  HRESULT CreateTextureRecord(TZRDirectX *ADirectX, const TTextureRequest &ARequest, std::span<const uint8_t> AKeep,
                              int32_t &ATextureID, const TTextureCreation &ACreate);
  // The creation call with the one retry after D3DERR_OUTOFVIDEOMEMORY.
  HRESULT WithRetry(const std::function<HRESULT()> &ACall);
  // Depth rule of texture creations.
  void MakeDepthSencil(TZRDirectX *ADirectX, TZRDirectXTexture &ARecord, uint32_t AUsage);

  CRITICAL_SECTION FLock;
  TZRDirectXState FState = dxOk;
  TKind<TZRDirectXFont> FFonts;
  TKind<TZRDirectXEffect> FEffects;
  TKind<TZRDirectXSprite> FSprites;
  TKind<TZRDirectXTexture> FTextures;
  TKind<TZRDirectXSurface> FSurfaces;
  TKind<TZRDirectXSwapChain> FSwapChains;
  ZRPtr<TZRObjectList<std::string, TZRTexturePool *>> FTexturePools;
  TNotifyEvent FOnOutOfMemory;
  bool FCreateDepthSencilForRenderTarget = false;
};

// A short list of textures that one kind of overlay re-uses from frame to frame, matched by width, height,
// format and the caller's key; it keeps at most 11 and deletes the oldest beyond that.
class TZRTexturePool {
public:
  // The textures live in AManager (nil: the global manager).
  explicit TZRTexturePool(TZRDirectXResourceMgr *AManager = nullptr);
  // Deletes every texture of the pool, oldest first.
  ~TZRTexturePool();
  TZRTexturePool(const TZRTexturePool &) = delete;
  TZRTexturePool &operator=(const TZRTexturePool &) = delete;

  // The ID of a texture of that size, format and key, made when the pool has none; -1 when it cannot be made.
  // A pool destroyed by the manager's out-of-memory callback while it makes the texture goes when the request
  // is over, with its textures, and the request answers -1.
  int32_t GetTexture(TZRDirectX *ADirectX, int32_t AWidth, int32_t AHeight, D3DFORMAT AFormat, int32_t AUniq,
                     D3DPOOL APool, uint32_t AUsage);
  // The pool's texture IDs, oldest first.
  std::vector<int32_t> TextureIDs();
  // Whether a request is under way; the manager then has the pool free itself when it is over.
  bool Busy() const { return FBusy > 0; }
  void FreeWhenIdle() { FFreeWhenIdle = true; }

private:
  int32_t DoGetTexture(TZRDirectX *ADirectX, int32_t AWidth, int32_t AHeight, D3DFORMAT AFormat, int32_t AUniq,
                       D3DPOOL APool, uint32_t AUsage);
  int32_t FBusy = 0;
  bool FFreeWhenIdle = false;
  TZRDirectXResourceMgr *Manager() const;
  // The live record of AID when it is this pool's texture, else nil.
  PZRDirectXTexture OwnRecord(TZRDirectXResourceMgr *AManager, int32_t AID) const;

  TZRDirectXResourceMgr *FManager;
  ZRPtr<TZRList<int32_t>> FTextureIDs;
};
