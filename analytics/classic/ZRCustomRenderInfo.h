// Custom render layers: a "FrameInfo" record lets a server draw its own overlay without a detector of its own:
// named text blocks ("OSD") shown in the panel's corner, and named layers, each a short program of drawing
// commands in the coordinates of a frame of a given width:
//
//   frame_size_x W;  circle R G B A r x y;  circlef R G B A r x y;  line R G B A w x0 y0 x1 y1;
//   str R G B A  R G B A  x y size words...;  poly R G B A n x1 y1 ...;  polyf ...;  pic index alpha x0 y0 x1 y1
//
// Commands are separated by ";" (line feeds removed first), arguments by single spaces, read by position as
// integers (a text that is not a number reads as the argument's default). A layer draws nothing until its
// "frame_size_x" has run (the frame size then persists across draws of the same info).
//
// Drawing runs in two stages: TZRCustomRenderLayer::Plan interprets the program for a panel into primitives in
// panel pixels (pure, so tests and the fuzz target read it directly), and Render / RenderTexts put those on the
// device. A command short of arguments ends its layer's program (logged); the other layers still draw. Font
// heights are kept to 4..256, and names and settings lists are capped, since every part of the record comes from
// outside.
//
// One frame's layers draw from one budget (TZRLayerBudget): commands interpreted, pixels covered (a picture's
// pixels weigh as much as their cost on the device), and the work of turning new pictures into textures. What
// comes after the budget is spent is not drawn (one debug line per process), so no record makes a frame cost
// more than a few times what the frame costs without it. The pictures stay encoded in the layer until a frame
// shows them; their textures, each no larger than the largest place the frame draws its picture into, and the
// texts' fonts come from caches that the display detector keeps across frames (ZRLayerPictureCache.h,
// ZRFontCache.h), so a picture that a server sends with every frame is decoded and uploaded once.
//
// TZRCustomRenderDisplayDetector keeps which blocks and layers the user shows (new names enter hidden) and whether
// layer texts are drawn; the block and layer pickers are a host's dialog, reached through a hook.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/ZRDisplayDetector.h"
#include "analytics/ZRFontCache.h"
#include "analytics/ZRMotionInfo.h"
#include "analytics/classic/ClassicKinds.h"
#include "analytics/classic/ZRLayerBudget.h"
#include "analytics/classic/ZRLayerPictureCache.h"
#include "display/ZRDirectX.h"
#include "overlay/ZRDetectorInfoCommon.h"
#include "video/ZRImage.h"

// ---- The command language --------------------------------------------------------------------------------------

struct TZRLayerCommand {
  std::string Name;
  std::string Args; // the text after the name's space
  bool operator==(const TZRLayerCommand &) const = default;
};

// The commands the language knows, by name; a layer skips a command of another name.
enum class TZRLayerCommandKind : uint8_t { FrameSize, Circle, FilledCircle, Line, Text, Polygon, FilledPolygon, Picture };
struct TZRLayerCommandName {
  const char *Name;
  TZRLayerCommandKind Kind;
};
std::span<const TZRLayerCommandName> LayerCommandNames();
// The kind of a command name (exact comparison); nil for a name the language does not know.
const TZRLayerCommandKind *FindLayerCommand(std::string_view AName);

// The commands of a layer text in program order.
std::vector<TZRLayerCommand> ParseLayerCommands(std::string_view AText);
// The arguments of a command, split at single spaces (two spaces make an empty argument).
std::vector<std::string> SplitLayerArguments(std::string_view AArgs);
// A decimal integer with optional sign; ADefault for anything else (and for values beyond the Integer range).
int32_t LayerIntDef(std::string_view AText, int32_t ADefault);
// ARGB from four integers R G B A: A shifted left by 24 bits, R by 16, G by 8, and B, joined by bitwise or (the
// integers are not cut to 8 bits, so a channel beyond a byte reaches into the next).
uint32_t LayerColor(int32_t R, int32_t G, int32_t B, int32_t A);

// Limits of what a record may make a layer hold.
inline constexpr int32_t ZRLayerMinFontHeight = 4;
inline constexpr int32_t ZRLayerMaxFontHeight = 256;
// Names of blocks and layers a settings object keeps, and the longest name it stores.
inline constexpr int32_t ZRCustomRenderMaxStoredNames = 256;
inline constexpr size_t ZRCustomRenderMaxNameLength = 256;

// ---- Primitives ---------------------------------------------------------------------------------------------------

enum class TZRLayerPrimitiveKind : uint8_t { Circle, Line, WideLine, Text, Polygon, FilledPolygon, Picture };

// One drawing of a layer in panel pixels.
struct TZRLayerPrimitive {
  TZRLayerPrimitiveKind Kind;
  uint32_t Color = 0;
  uint32_t FillColor = 0;          // Circle: 0 (outline) or the colour; Text: the background colour
  std::vector<TPoint> Points;      // Circle: the centre; Polygon, FilledPolygon: the rounded points
  D3DXVECTOR2 From{0, 0}, To{0, 0}; // Line, WideLine: exact ends; Picture: target corners
  float Size = 0;                  // Circle: radius (whole pixels); WideLine: the width argument
  TRect Box{0, 0, 0, 0};           // Text: from the start point to the panel's bottom-right corner
  int32_t FontHeight = 0;          // Text
  std::string Text;                // Text: a space before each word
  int32_t Picture = -1;            // Picture: index into the layer's pictures
};

// ---- Layers ---------------------------------------------------------------------------------------------------------

class TZRCustomRenderLayer {
public:
  // Parses ACommand and takes the layer's encoded pictures from the items of APicturesData (nil: none).
  TZRCustomRenderLayer(std::string AName, std::string_view ACommand, const ZRPtr<IZRData> &APicturesData);
  TZRCustomRenderLayer(const TZRCustomRenderLayer &) = delete;
  // (A layer holds nothing on the device: textures and fonts live in the caches.)
  TZRCustomRenderLayer &operator=(const TZRCustomRenderLayer &) = delete;

  const std::string &Name() const { return FName; }
  const std::vector<TZRLayerCommand> &LayerObjects() const { return FLayerObjects; }
  int32_t LineCount() const { return FLineCount; }
  int32_t FrameSizeX() const { return FFrameSizeX; }
  int32_t FrameSizeY() const { return FFrameSizeY; }
  int32_t PictureCount() const { return int32_t(FPictures.size()); }
  // The encoded picture of a place (nil for a place without picture, or outside the list).
  const TZRLayerPicture &Picture(int32_t AIndex) const;

  // The program interpreted for APanel: its primitives in program order, up to the first command met while
  // the frame size is unknown (or not positive), or short of its arguments (written to the debug output), or
  // the first that ABudget has no command left for.
  std::vector<TZRLayerPrimitive> Plan(const TZRDXRect &APanel, double AImageAspect, TZRLayerBudget *ABudget = nullptr);
  // Draws the plan: shapes, batched one-pixel lines, the polygons of a paper, and (with ARenderTexts) the
  // text backgrounds, up to the first primitive that ABudget has no room for. What was drawn is kept for
  // RenderTexts. Fonts come from AFonts, the pictures' textures from APictures.
  void Render(TZRDirectX *ADirectX, const TZRDXRect &APanel, double AImageAspect, bool ARenderTexts,
              TZRLayerBudget &ABudget, TZRFontCache &AFonts, TZRLayerPictureCache &APictures);
  // The texts of the last Render through ASprite.
  void RenderTexts(TZRDirectX *ADirectX, ID3DXSprite *ASprite, const TZRDXRect &APanel, TZRFontCache &AFonts);

  // The pixels of the panel a primitive's drawing may touch (its box, cut to the panel; a line or outline its
  // length times its width): what it costs the device. A picture counts ZRLayerPicturePixelCost times its box
  // or the texture its place may need (PlaceSize), whichever is larger.
  static double Coverage(const TZRLayerPrimitive &APrimitive, const TZRDXRect &APanel);
  // The largest texture a picture's place needs: the place's size in whole pixels, at least 1 and at most the
  // panel's on each side.
  static TPoint PlaceSize(const TZRLayerPrimitive &APrimitive, const TZRDXRect &APanel);

private:
  // A picture's texture, found or made at the first of its places and kept for the others of the Render.
  struct TPictureUse {
    int32_t Picture;
    TPoint Place; // the largest of its places
    bool Looked = false;
    TZRLayerPictureCache::TTexture Texture{TZRLayerPictureCache::TState::NoPicture};
  };
  // The pictures of the plan's drawings that fit in ABudget's pixels, each with its largest place.
  static std::vector<TPictureUse> PicturePlaces(const std::vector<TZRLayerPrimitive> &APlan, const TZRDXRect &APanel,
                                                const TZRLayerBudget &ABudget);
  void RenderPicture(TZRDirectX *ADirectX, const TZRLayerPrimitive &APrimitive, const TZRDXRect &APanel,
                     TZRLayerBudget &ABudget, TZRLayerPictureCache &APictures, std::vector<TPictureUse> &AUses);
  void RenderText(TZRDirectX *ADirectX, const TZRLayerPrimitive &APrimitive, bool ABackground,
                  ID3DXSprite *ASprite, TZRFontCache &AFonts);

  std::string FName;
  std::vector<TZRLayerPicture> FPictures;
  int32_t FLineCount = 0;
  int32_t FFrameSizeX = -1;
  int32_t FFrameSizeY = -1;
  std::vector<TZRLayerCommand> FLayerObjects;
  std::vector<TZRLayerPrimitive> FLastPlan;
};

// ---- Data and info ------------------------------------------------------------------------------------------------

// Name to state (1 = shown) in order.
using TZRNameStates = std::vector<std::pair<std::string, int32_t>>;

constexpr TGUID IID_IZRCustomRenderInfo = TGUID::Parse("{5C0E7A3B-2F84-4D61-9B1A-7E3C5D2F8A40}");

// The record's blocks and layers, and the states the display detector hands over before each draw (no state:
// shown).
class TZRCustomRenderInfoData : public TZRClassicInfoData {
public:
  // From the record's "Data" node (nil: nothing).
  TZRCustomRenderInfoData(const TZRClassicKind &AKind, const ZRPtr<IZRData> &AData);

  int32_t OSDCount() const { return int32_t(FOSDs.size()); }
  int32_t LayerCount() const { return int32_t(FLayers.size()); }
  const std::vector<std::pair<std::string, std::string>> &OSDs() const { return FOSDs; }
  TZRCustomRenderLayer &Layer(int32_t AIndex) const { return *FLayers[size_t(AIndex)]; }
  // The name of the block at AIndex (empty outside the list), and the layer at AIndex (nil outside it).
  std::string GetOSDByIndex(int32_t AIndex) const;
  TZRCustomRenderLayer *GetLayerByIndex(int32_t AIndex) const;
  TUTCTime TimeStamp() const { return FTimeStamp; }

  std::vector<std::string> GetOSDNames() const;
  std::vector<std::string> GetLayerNames() const;
  void SetOSDStates(const TZRNameStates &AStates) { FOSDStates = AStates; }
  void SetLayerStates(const TZRNameStates &AStates) { FLayerStates = AStates; }
  void SetRenderingText(bool AEnable) { FEnableRenderTexts = AEnable; }
  bool ShownOSD(const std::string &AName) const { return Shown(FOSDStates, AName); }
  bool ShownLayer(const std::string &AName) const { return Shown(FLayerStates, AName); }
  // The corner text of the shown blocks: name, ":", CR LF, text, CR LF each.
  std::string CornerText() const;
  // The shown layers, their texts through the device's text sprite (when enabled), then the corner text; all
  // layers of the draw share one budget, whose work stays readable in LastBudget.
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData);
  const TZRLayerBudget &LastBudget() const { return FLastBudget; }
  // The caches the texts take their fonts from and the pictures their textures: the display detector's (set
  // before and cleared after each draw), or, without one, the info's own.
  void SetFontCache(TZRFontCache *ACache) { FSharedFonts = ACache; }
  void SetPictureCache(TZRLayerPictureCache *ACache) { FSharedPictures = ACache; }

private:
  // No state, or state 1.
  static bool Shown(const TZRNameStates &AStates, const std::string &AName);

  std::vector<std::pair<std::string, std::string>> FOSDs;
  std::vector<std::unique_ptr<TZRCustomRenderLayer>> FLayers;
  TUTCTime FTimeStamp = 0;
  TZRNameStates FOSDStates, FLayerStates;
  bool FEnableRenderTexts = true;
  TZRLayerBudget FLastBudget{TZRDXRect(0, 0, 0, 0)};
  TZRFontCache FOwnFonts;
  TZRFontCache *FSharedFonts = nullptr;
  TZRLayerPictureCache FOwnPictures;
  TZRLayerPictureCache *FSharedPictures = nullptr;
};

// Draw is IZRMotionInfo's.
class IZRCustomRenderInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = IID_IZRCustomRenderInfo;
  // The names of the record's text blocks and layers, in record order.
  virtual std::vector<std::string> GetOSDNames() = 0;
  virtual std::vector<std::string> GetLayerNames() = 0;
  // Which blocks and layers show (a name without state shows).
  virtual void SetOSDStates(const TZRNameStates &AStates) = 0;
  virtual void SetLayerStates(const TZRNameStates &AStates) = 0;
  // Whether the layers' texts are drawn.
  virtual void SetRenderingText(bool AEnable) = 0;
};

class TZRCustomRenderInfo : public TZRClassicInfoOf<TZRClassicInfo, IZRCustomRenderInfo> {
public:
  using TZRClassicInfoOf::TZRClassicInfoOf;
  std::vector<std::string> GetOSDNames() override { return Data().GetOSDNames(); }
  std::vector<std::string> GetLayerNames() override { return Data().GetLayerNames(); }
  void SetOSDStates(const TZRNameStates &AStates) override { Data().SetOSDStates(AStates); }
  void SetLayerStates(const TZRNameStates &AStates) override { Data().SetLayerStates(AStates); }
  void SetRenderingText(bool AEnable) override { Data().SetRenderingText(AEnable); }
  // The server's own overlay is drawn whatever the display features allow: the class's CanShow ("Draw
  // Detector Infos") only decides whether the detector's menu item can be chosen.
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override {
    if (ADirectX) Data().Draw(ADirectX, ARenderData);
  }

private:
  TZRCustomRenderInfoData &Data() { return DataAs<TZRCustomRenderInfoData>(); }
};

// The "FrameInfo" row of the classic table.
extern const TZRClassicKind ClassicCustomRenderKind;
// The custom render data of an info of that row; nil for any other info.
TZRCustomRenderInfoData *CustomRenderDataOf(IZRMotionInfo *AInfo);

// ---- Settings and display detector ----------------------------------------------------------------------------------

class TZRCustomRenderDisplayDetectorSettings : public TZRBaseDisplayDetectorSettings {
public:
  // The lock of the settings and whether they still live: a thread that works on the lists outside the lock (a
  // picker shown from a menu item) holds it, and finds Owner nil once the settings went meanwhile.
  struct TGuard {
    explicit TGuard(TZRCustomRenderDisplayDetectorSettings *AOwner) : Owner(AOwner) {}
    std::mutex Lock;
    TZRCustomRenderDisplayDetectorSettings *Owner;
  };

  TZRCustomRenderDisplayDetectorSettings() = default;
  // Waits for a thread that holds Lock(), then tells the guard's other holders that the settings are gone.
  ~TZRCustomRenderDisplayDetectorSettings() override;
  TZRCustomRenderDisplayDetectorSettings(const TZRCustomRenderDisplayDetectorSettings &) = delete;
  TZRCustomRenderDisplayDetectorSettings &operator=(const TZRCustomRenderDisplayDetectorSettings &) = delete;

  // The drawing adds the names it meets to the two lists while another thread may save or copy the settings:
  // once the settings are in use, the lists are read and written under Lock().
  TZRNameStates FOSDStates, FLayerStates;
  bool FRenderTexts = true;

  ZRPtr<IZRData> SaveToZRData() override;
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;
  std::mutex &Lock() const { return FGuard->Lock; }
  const std::shared_ptr<TGuard> &Guard() const { return FGuard; }

private:
  std::shared_ptr<TGuard> FGuard = std::make_shared<TGuard>(this);
};

// The picker a host shows for the block or layer states: True when the user confirmed (the states then hold the
// choice). Without a host picker the "OSDs" and "Layers" items do nothing.
using TZRCustomRenderLayersPicker = std::function<bool(const std::string &ATitle, TZRNameStates &AStates)>;
void SetCustomRenderLayersPicker(TZRCustomRenderLayersPicker APicker);
bool ShowCustomRenderLayersForm(const std::string &ATitle, TZRNameStates &AStates);

inline constexpr const char *SCustomRenderOSDs = "OSDs";
inline constexpr const char *SCustomRenderLayers = "Layers";
inline constexpr const char *SCustomRenderDisableTexts = "Disable rendering texts";

class TZRCustomRenderDisplayDetector : public TZRBaseDisplayDetector {
public:
  enum TItemID : int32_t { idOSDs = 0, idLayers = 1, idRenderTexts = 2 };
  using TZRBaseDisplayDetector::Draw;
  using TZRBaseDisplayDetector::TZRBaseDisplayDetector;

  bool GetUsePopUpSubMenu() override { return true; }
  // Hands the states to the info (its new names hidden), draws it, then adds its new names to the settings
  // (hidden); a draw that raises leaves the settings as they were.
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
            TZRBaseDisplayDetectorSettings *ASettings) override;
  void OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent, TZRInterfaceList &AItems,
                         TZRBaseDisplayDetectorSettings *ASettings) override;
  // The click of an item of OnCollectOSDItems.
  static void ItemClick(const ZRPtr<IZRDisplayDropDownMenu> &AItem);
  // The fonts the layer texts of this detector's frames were drawn with, and the textures of their pictures.
  const TZRFontCache &Fonts() const { return FFonts; }
  const TZRLayerPictureCache &Pictures() const { return FPictures; }

private:
  // Kept from frame to frame.
  TZRFontCache FFonts;
  TZRLayerPictureCache FPictures;
};
