/*
 * Draws overlays described by small text programs: a layer's text is split into commands once,
 * when the info is read, and each frame turns them into primitives in panel pixels and paints
 * those. The info's Draw goes over the shown layers twice: Render plans and paints under one frame
 * budget and leaves its plan behind, then RenderTexts replays the texts of that plan in one sprite
 * batch. Named text blocks are written over the panel last. The display detector lends its caches
 * for a draw and merges new names into the settings, whose lists are shared between threads under
 * a lock.
 */
#include "analytics/classic/ZRCustomRenderInfo.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>

#include "analytics/ZRMotionInfoRecipes.h"
#include "display/ZRDirectXResourceMgr.h"
#include "overlay/ZRPaintPaper.h"
#include "overlay/ZRPaperPoints.h"
#include "platform/win/CodePage.h"
#include "runtime/ZRFormat.h"
#include "runtime/ZRSysUtils.h"

namespace {

constexpr uint32_t kPictureOutline = 0xFF808080;
constexpr uint32_t kCornerTextFormat = DT_WORDBREAK;
constexpr uint32_t kLayerTextFormat = 0;
constexpr uint32_t kFontWeightBold = 700;

// Raised inside Plan when a command reads an argument position it does not have.
struct TShortOfArguments {};

// Reads a command's arguments by position. A position beyond the list throws and so ends the layer
// in Plan, while an argument that is present but is no whole number only gives the default.
class TArguments {
public:
  explicit TArguments(std::string_view AText) : FArgs(SplitLayerArguments(AText)) {}
  size_t Count() const { return FArgs.size(); }
  int32_t Int(size_t AIndex, int32_t ADefault = 0) const {
    if (AIndex >= FArgs.size()) throw TShortOfArguments{};
    return LayerIntDef(FArgs[AIndex], ADefault);
  }
  // Takes four arguments in a row, in the order red, green, blue, alpha, starting at AFirst.
  uint32_t Color(size_t AFirst) const { return LayerColor(Int(AFirst), Int(AFirst + 1), Int(AFirst + 2), Int(AFirst + 3)); }
  // AIndex must be below Count(): unlike Int, nothing is checked or thrown here.
  const std::string &Text(size_t AIndex) const { return FArgs[AIndex]; }

private:
  std::vector<std::string> FArgs;
};

// The mapping of frame units to panel pixels.
struct TLayerScale {
  TZRDXRect Panel;
  // Pixels per frame unit. With a panel 800 wide starting at 100 and a frame size of 400, MX is 2
  // and x = 10 lands on pixel 100 + 10 * 2 = 120.
  double MX, MY;
  // Keeps the fraction, for lines and picture corners; circles and polygons take whole pixels from
  // Rounded.
  D3DXVECTOR2 Exact(int32_t AX, int32_t AY) const {
    return D3DXVECTOR2{float(Panel.FLeft + AX * MX), float(Panel.FTop + AY * MY)};
  }
  TPoint Rounded(int32_t AX, int32_t AY) const {
    return TPoint{SafeRound(Panel.FLeft + AX * MX), SafeRound(Panel.FTop + AY * MY)};
  }
};

// The arguments are the colour at 0 to 3, the number of points at 4 and then one x y pair for each
// point.
void PlanPolygon(const TArguments &AArgs, const TLayerScale &AScale, TZRLayerPrimitiveKind AKind,
                 std::vector<TZRLayerPrimitive> &APlan) {
  TZRLayerPrimitive p{.Kind = AKind, .Color = AArgs.Color(0)};
  p.FillColor = p.Color;
  // Reading position 4 also proves that Count() is at least 5, so the unsigned subtraction below
  // cannot wrap. With 11 arguments there are (11 - 5) / 2 = 3 pairs, and a count of 4 throws
  // before any point is made.
  const int32_t n = AArgs.Int(4);
  // A count beyond the pairs given (or below 0) is short of arguments like any other.
  if (n < 0 || size_t(n) > (AArgs.Count() - 5) / 2) throw TShortOfArguments{};
  for (int32_t i = 0; i < n; ++i) p.Points.push_back(AScale.Rounded(AArgs.Int(5 + 2 * i), AArgs.Int(6 + 2 * i)));
  APlan.push_back(std::move(p));
}

// The arguments are the text colour at 0 to 3, the fill colour at 4 to 7, the position at 8 and 9,
// the font height at 10 and the words of the text from 11 on.
void PlanText(const TArguments &AArgs, const TLayerScale &AScale, std::vector<TZRLayerPrimitive> &APlan) {
  TZRLayerPrimitive p{.Kind = TZRLayerPrimitiveKind::Text, .Color = AArgs.Color(0), .FillColor = AArgs.Color(4)};
  const TZRDXRect &panel = AScale.Panel;
  // A start beyond the right or bottom edge is moved onto that edge, so the box shrinks to nothing
  // instead of turning inside out. A start left of or above the panel stays where it is.
  const double x = std::min<double>(panel.FLeft + AArgs.Int(8) * AScale.MX, panel.FRight);
  const double y = std::min<double>(panel.FTop + AArgs.Int(9) * AScale.MY, panel.FBottom);
  p.Box = Rect(SafeRound(x), SafeRound(y), SafeRound(panel.FRight), SafeRound(panel.FBottom));
  // The height follows the horizontal scale: 12 units at MX = 2 ask for 24 pixels before the
  // clamp. An argument that is no number counts as 8 units, but a missing one still ends the
  // layer.
  p.FontHeight = std::clamp(SafeRound(AArgs.Int(10, 8) * AScale.MX), ZRLayerMinFontHeight, ZRLayerMaxFontHeight);
  // Puts back the blanks the splitting removed, plus one in front. Two blanks in a row gave an
  // empty argument, so they come back as two.
  for (size_t i = 11; i < AArgs.Count(); ++i) p.Text += " " + AArgs.Text(i);
  APlan.push_back(std::move(p));
}

bool SameName(const TZRNameStates &AStates, const std::string &AName) {
  return std::any_of(AStates.begin(), AStates.end(), [&](const auto &s) { return s.first == AName; });
}

// Appends the names of ANames that AStates lacks with state 0, while the list has room for them; names it
// cannot keep still reach AInfoStates hidden, so a new name is never shown unasked.
void AddNewNamesHidden(TZRNameStates &AStates, const std::vector<std::string> &ANames, TZRNameStates &AInfoStates) {
  AInfoStates = AStates;
  for (const std::string &name : ANames) {
    // The test is against the growing AInfoStates, not the stored list, so a name that occurs
    // twice in ANames is added once, even when the stored list had no room for it.
    if (SameName(AInfoStates, name)) continue;
    AInfoStates.emplace_back(name, 0);
    if (int32_t(AStates.size()) < ZRCustomRenderMaxStoredNames && name.size() <= ZRCustomRenderMaxNameLength)
      AStates.emplace_back(name, 0);
  }
}

void SaveStates(IZRData &AData, std::string_view AName, const TZRNameStates &AStates) {
  ZRPtr<IZRData> node = NewZRData();
  for (const auto &[name, state] : AStates) node->WriteInteger(name, state);
  AData.WriteZRData(AName, node);
}

// A missing node leaves the list empty. Of several items with one name the first counts, and an
// item that is not an integer is read as 0, which hides the name.
void LoadStates(const ZRPtr<IZRData> &AData, std::string_view AName, TZRNameStates &AStates) {
  AStates.clear();
  if (!AData || !AData->Exists(AName)) return;
  ZRPtr<IZRData> node = AData->ReadZRData(AName);
  // The bound counts the names kept, not the items read, so skipped items take no room from later
  // ones.
  for (int32_t i = 0; i < node->GetCount() && int32_t(AStates.size()) < ZRCustomRenderMaxStoredNames; ++i) {
    const std::string name = node->GetName(i);
    if (name.size() > ZRCustomRenderMaxNameLength || SameName(AStates, name)) continue;
    AStates.emplace_back(name, node->GetDataType(i) == dtInteger ? node->GetIntegerAt(i) : 0);
  }
}

// A list the settings can keep: the first state of each name (the one the drawing reads), names the settings can
// store, up to their bound, as a load reads them; so that what they save loads again the same.
TZRNameStates KeptStates(const TZRNameStates &AStates) {
  TZRNameStates kept;
  for (const auto &[name, state] : AStates) {
    if (int32_t(kept.size()) >= ZRCustomRenderMaxStoredNames) break;
    if (name.size() > ZRCustomRenderMaxNameLength || SameName(kept, name)) continue;
    kept.emplace_back(name, state);
  }
  return kept;
}

// Block texts and layer programs are text items: 8-bit ones in the system code page, or Unicode ones.
bool IsTextItem(TZRDataType AType) { return AType == dtString || AType == dtText; }

// One picker for the whole program, empty until SetCustomRenderLayersPicker assigns to it through
// the returned reference.
TZRCustomRenderLayersPicker &LayersPicker() {
  static TZRCustomRenderLayersPicker picker;
  return picker;
}

} // namespace

// ---- The command language ------------------------------------------------------------------------------------

namespace {
// Names are compared exactly, case included. The frame size has a command for its width only, as
// Plan derives the height from the picture's aspect.
constexpr TZRLayerCommandName kLayerCommands[] = {
    {"frame_size_x", TZRLayerCommandKind::FrameSize}, {"circle", TZRLayerCommandKind::Circle},
    {"circlef", TZRLayerCommandKind::FilledCircle},   {"line", TZRLayerCommandKind::Line},
    {"str", TZRLayerCommandKind::Text},               {"poly", TZRLayerCommandKind::Polygon},
    {"polyf", TZRLayerCommandKind::FilledPolygon},    {"pic", TZRLayerCommandKind::Picture},
};
} // namespace

std::span<const TZRLayerCommandName> LayerCommandNames() { return kLayerCommands; }

// The result points into the static table, so it stays valid for good; it is null for an unknown
// name.
const TZRLayerCommandKind *FindLayerCommand(std::string_view AName) {
  for (const TZRLayerCommandName &c : kLayerCommands)
    if (AName == c.Name) return &c.Kind;
  return nullptr;
}

// Splits the program at semicolons, and each piece at its first blank into a name and the rest.
// "frame_size_x 400;\nline 255 0 0 255 1 0 0 10 10" gives the command frame_size_x with "400" and
// the command line with the nine numbers.
std::vector<TZRLayerCommand> ParseLayerCommands(std::string_view AText) {
  std::string text(AText);
  // Line breaks are removed, not turned into blanks, so a command may be broken anywhere, but a
  // break does not separate two arguments.
  std::erase(text, '\n');
  std::vector<TZRLayerCommand> r;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string_view piece = std::string_view(text).substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    // For a piece of blanks only, find_first_not_of returns npos, and the min limits the cut to
    // the piece's length. What remains is a command with an empty name, which matches no row of
    // the table.
    piece.remove_prefix(std::min(piece.find_first_not_of(' '), piece.size()));
    const size_t space = piece.find(' ');
    if (space == std::string_view::npos)
      r.push_back({std::string(piece), ""});
    else
      r.push_back({std::string(piece.substr(0, space)), std::string(piece.substr(space + 1))});
  }
  return r;
}

// Each blank ends an argument, so "10  20" with two blanks gives "10", an empty one and "20", and
// the empty one takes a position of its own. An empty text gives no arguments at all rather than a
// single empty one.
std::vector<std::string> SplitLayerArguments(std::string_view AArgs) {
  std::vector<std::string> r;
  if (AArgs.empty()) return r;
  size_t start = 0;
  while (true) {
    const size_t space = AArgs.find(' ', start);
    r.emplace_back(AArgs.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) return r;
    start = space + 1;
  }
}

int32_t LayerIntDef(std::string_view AText, int32_t ADefault) {
  // from_chars accepts a minus sign but no plus sign, so a leading plus is taken off first.
  if (!AText.empty() && AText[0] == '+') AText.remove_prefix(1);
  int32_t value = 0;
  const auto [end, error] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  // The number must fill the whole text and fit in 32 bits: "+7" gives 7, while "12px", an empty
  // text and 3000000000 give the default.
  return error == std::errc() && end == AText.data() + AText.size() && !AText.empty() ? value : ADefault;
}

// Packs the channels in the device's order, alpha highest. For values within 0 to 255, R 255, G
// 128, B 0 and A 255 give 0xFFFF8000.
uint32_t LayerColor(int32_t R, int32_t G, int32_t B, int32_t A) {
  return (uint32_t(A) << 24) | (uint32_t(R) << 16) | (uint32_t(G) << 8) | uint32_t(B);
}

// ---- Layers ----------------------------------------------------------------------------------------------------

TZRCustomRenderLayer::TZRCustomRenderLayer(std::string AName, std::string_view ACommand,
                                           const ZRPtr<IZRData> &APicturesData)
    : FName(std::move(AName)), FLayerObjects(ParseLayerCommands(ACommand)) {
  // Counted once here so that Render can reserve its vertices in one go. Wide lines are counted
  // too although they are drawn another way, so the number is an upper bound.
  FLineCount = int32_t(std::count_if(FLayerObjects.begin(), FLayerObjects.end(),
                                     [](const TZRLayerCommand &c) {
                                       const TZRLayerCommandKind *kind = FindLayerCommand(c.Name);
                                       return kind && *kind == TZRLayerCommandKind::Line;
                                     }));
  if (!APicturesData) return;
  // The pictures stay encoded: a frame that shows one finds its texture in the detector's cache by its key,
  // and only a picture new to the cache is decoded (within the frame's budget).
  for (int32_t i = 0; i < APicturesData->GetCount(); ++i) {
    // A pic command names a picture by its position among the kept items. Items skipped here or
    // for being compressed take no number, so the pictures after them move down by one.
    if (APicturesData->GetDataType(i) != dtZRData) continue;
    ZRPtr<IZRData> item = APicturesData->GetZRDataAt(i);
    if (item->ReadBoolean("Compressed", false)) continue;
    TZRLayerPicture picture;
    if (item->Exists("ImageData")) {
      picture.Encoded = item->ReadZRMem("ImageData");
      picture.Key = LayerPictureKey(*picture.Encoded);
    }
    // An item without image data is kept as an empty picture, so that the numbers of the pictures
    // after it do not shift.
    FPictures.push_back(std::move(picture));
  }
}

const TZRLayerPicture &TZRCustomRenderLayer::Picture(int32_t AIndex) const {
  // Static because a reference is returned: it has to outlive the call for an index out of range.
  static const TZRLayerPicture none;
  return AIndex >= 0 && AIndex < PictureCount() ? FPictures[size_t(AIndex)] : none;
}

// Turns the commands into primitives in panel pixels, in program order, without drawing. A
// frame_size_x sets the scale for the commands after it, and a later one replaces it. ABudget may
// be null, and then the number of commands is not limited.
std::vector<TZRLayerPrimitive> TZRCustomRenderLayer::Plan(const TZRDXRect &APanel, double AImageAspect,
                                                          TZRLayerBudget *ABudget) {
  std::vector<TZRLayerPrimitive> plan;
  for (const TZRLayerCommand &command : FLayerObjects) {
    if (ABudget && !ABudget->TakeCommand()) break;
    try {
      const TArguments args(command.Args);
      const TZRLayerCommandKind *kind = FindLayerCommand(command.Name);
      if (kind && *kind == TZRLayerCommandKind::FrameSize) {
        // A width that is no number becomes -1, which ends the layer at the next command that
        // needs a scale. With a width of 400 and an aspect of 2 the height becomes 200.
        FFrameSizeX = args.Int(0, -1);
        FFrameSizeY = SafeRound(FFrameSizeX / AImageAspect);
        continue;
      }
      // Without a positive frame size there is no scale: the rest of the layer is not drawn.
      if (FFrameSizeX <= 0 || FFrameSizeY <= 0) break;
      // An unknown name is passed over and the layer goes on, unlike a known command that lacks
      // arguments.
      if (!kind) continue;
      // Worked out anew for each command, since a frame_size_x in between may have changed the
      // units.
      const TLayerScale scale{APanel, double(APanel.FDims.x) / FFrameSizeX, double(APanel.FDims.y) / FFrameSizeY};
      switch (*kind) {
      case TZRLayerCommandKind::Circle:
      case TZRLayerCommandKind::FilledCircle: {
        TZRLayerPrimitive p{.Kind = TZRLayerPrimitiveKind::Circle, .Color = args.Color(0)};
        // The colour is the outline's in both cases; a plain circle gets a fill with alpha 0.
        p.FillColor = *kind == TZRLayerCommandKind::FilledCircle ? p.Color : 0;
        // The radius follows the horizontal scale alone, so a circle stays round even where MX and
        // MY differ.
        p.Size = float(SafeRound(args.Int(4) * scale.MX));
        p.Points = {scale.Rounded(args.Int(5), args.Int(6))};
        plan.push_back(std::move(p));
        break;
      }
      case TZRLayerCommandKind::Line: {
        // The width is in pixels and is not scaled. Width 1 takes the path on which Render gathers
        // all lines into one draw call; any other width is drawn line by line.
        const int32_t width = args.Int(4, 1);
        TZRLayerPrimitive p{.Kind = width == 1 ? TZRLayerPrimitiveKind::Line : TZRLayerPrimitiveKind::WideLine,
                            .Color = args.Color(0)};
        p.Size = float(width);
        p.From = scale.Exact(args.Int(5), args.Int(6));
        p.To = scale.Exact(args.Int(7), args.Int(8));
        plan.push_back(std::move(p));
        break;
      }
      case TZRLayerCommandKind::Text:
        PlanText(args, scale, plan);
        break;
      case TZRLayerCommandKind::Polygon:
      case TZRLayerCommandKind::FilledPolygon:
        PlanPolygon(args, scale,
                    *kind == TZRLayerCommandKind::Polygon ? TZRLayerPrimitiveKind::Polygon
                                                          : TZRLayerPrimitiveKind::FilledPolygon,
                    plan);
        break;
      case TZRLayerCommandKind::Picture: {
        const int32_t index = args.Int(0, -1);
        const int32_t alpha = args.Int(1, 255);
        // Only the low byte of the alpha is used, over white so that the picture's colours are not
        // tinted: 128 gives 0x80FFFFFF.
        TZRLayerPrimitive p{.Kind = TZRLayerPrimitiveKind::Picture, .Color = (uint32_t(alpha & 0xFF) << 24) | 0xFFFFFF};
        p.From = scale.Exact(args.Int(2), args.Int(3));
        p.To = scale.Exact(args.Int(4), args.Int(5));
        p.Picture = index;
        // Checked after the corners are read, so a command that is too short ends the layer even
        // when its picture does not exist; a complete one with an unknown picture is just left
        // out.
        if (index >= 0 && index < PictureCount()) plan.push_back(std::move(p));
        break;
      }
      // Handled before the switch; it is named here so that the switch covers the whole
      // enumeration.
      case TZRLayerCommandKind::FrameSize:
        break;
      }
    } catch (const TShortOfArguments &) {
      DebugWrite(Format("Custom layer \"%s\": command \"%s\" lacks arguments; the layer ends there", FName,
                        command.Name));
      // Leaves the loop over the commands. The primitives planned before are kept, and none is
      // half filled, because each is added only after its last argument has been read.
      break;
    }
  }
  return plan;
}

namespace {

// The two passes make their fonts with other quality settings: the background pass as the layer's plain
// fonts, the sprite pass as the device's own.
TZRFontKey LayerFontKey(int32_t AHeight, bool ASpritePass) {
  if (ASpritePass) return TZRFontKey{.Height = AHeight, .Weight = kFontWeightBold, .MipLevels = 0};
  return TZRFontKey{.Height = AHeight,
                     .Weight = kFontWeightBold,
                     .MipLevels = 1,
                     .OutputPrecision = 7,
                     .Quality = 3,
                     .PitchAndFamily = 1};
}

double ClippedBoxArea(double ALeft, double ATop, double ARight, double ABottom, const TZRDXRect &APanel) {
  return ZRClippedBoxArea(ALeft, ATop, ARight, ABottom, APanel);
}

double ClippedLength(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, const TZRDXRect &APanel) {
  return ZRClippedLength(A.x, A.y, B.x, B.y, APanel);
}

} // namespace

// Estimates how many pixels a primitive costs inside the panel, the measure TakeArea is charged
// with. Circles, texts and polygons cost at least 1, so a long list of them outside the panel
// still uses up the budget. PicturePlaces and Render must use the same measure, or they would stop
// at different primitives.
double TZRCustomRenderLayer::Coverage(const TZRLayerPrimitive &APrimitive, const TZRDXRect &APanel) {
  const TZRLayerPrimitive &p = APrimitive;
  switch (p.Kind) {
  case TZRLayerPrimitiveKind::Circle: {
    // The program may give a negative radius; its absolute value keeps the box from turning inside
    // out.
    const double x = p.Points[0].x, y = p.Points[0].y, r = std::fabs(double(p.Size)) + 1;
    return std::max(1.0, ClippedBoxArea(x - r, y - r, x + r, y + r, APanel));
  }
  case TZRLayerPrimitiveKind::Line: return ClippedLength(p.From, p.To, APanel);
  case TZRLayerPrimitiveKind::WideLine:
    return ClippedLength(p.From, p.To, APanel) * std::clamp(std::fabs(double(p.Size)), 1.0, 1e9);
  case TZRLayerPrimitiveKind::Text: {
    // The glyphs, each about a height square, within the text's box.
    const double h = p.FontHeight;
    const double box = ClippedBoxArea(p.Box.left, p.Box.top, p.Box.right, p.Box.bottom, APanel);
    // Ten bytes of text at height 20 count as 10 * 20 * 20 = 4000 pixels, or as the visible part
    // of the box when that is smaller.
    return std::max(1.0, std::min(double(p.Text.size()) * h * h, box));
  }
  case TZRLayerPrimitiveKind::Polygon: {
    double length = 0;
    for (size_t i = 0; i < p.Points.size(); ++i) {
      // The modulo joins the last point to the first, so the closing side is counted. Without
      // points the loop does not run and nothing is divided by 0.
      const TPoint &a = p.Points[i], &b = p.Points[(i + 1) % p.Points.size()];
      length += ClippedLength(D3DXVECTOR2(float(a.x), float(a.y)), D3DXVECTOR2(float(b.x), float(b.y)), APanel);
    }
    return std::max(1.0, length);
  }
  case TZRLayerPrimitiveKind::FilledPolygon: {
    if (p.Points.empty()) return 1;
    const TRect b = BoundingRect(p.Points);
    // The bounding box stands for the fill: it is never smaller than the polygon and needs no walk
    // along its sides.
    return std::max(1.0, ClippedBoxArea(b.left, b.top, b.right, b.bottom, APanel));
  }
  case TZRLayerPrimitiveKind::Picture: {
    // PlaceSize looks at the size and not at the position, so a picture outside the panel is still
    // charged for the texture that Render asks for.
    const TPoint place = PlaceSize(p, APanel);
    return ZRLayerPicturePixelCost *
           std::max(double(place.x) * place.y,
                    ClippedBoxArea(std::min(p.From.x, p.To.x), std::min(p.From.y, p.To.y),
                                   std::max(p.From.x, p.To.x), std::max(p.From.y, p.To.y), APanel));
  }
  }
  return 1;
}

TPoint TZRCustomRenderLayer::PlaceSize(const TZRLayerPrimitive &APrimitive, const TZRDXRect &APanel) {
  const auto side = [](double AFrom, double ATo, double APanelSide) {
    // A mirrored picture, with To left of or above From, measures like an upright one, and the cap
    // keeps a huge rectangle from asking for more than the panel's size. A length of 100.0005
    // gives 100, 100.4 gives 101 and anything below 1 gives 1.
    const double length = std::min(std::fabs(ATo - AFrom), std::max(APanelSide, 1.0));
    // A few thousandths over a whole pixel are the float coordinates' error, not a pixel more.
    return length >= 1 ? int32_t(std::ceil(length - 1e-3)) : 1;
  };
  return TPoint{side(APrimitive.From.x, APrimitive.To.x, APanel.FDims.x),
                side(APrimitive.From.y, APrimitive.To.y, APanel.FDims.y)};
}

// Draws one text for either pass: the background pass goes without a sprite, the other one through
// the sprite the caller has begun.
void TZRCustomRenderLayer::RenderText(TZRDirectX *ADirectX, const TZRLayerPrimitive &APrimitive, bool ABackground,
                                      ID3DXSprite *ASprite, TZRFontCache &AFonts) {
  const int32_t font = AFonts.Font(ADirectX, LayerFontKey(APrimitive.FontHeight, !ABackground));
  // A text whose font the frame could not make waits for a later frame.
  if (font < 0) return;
  ADirectX->SetWriteFont(font);
  try {
    if (ABackground)
      ADirectX->RenderTextColor(APrimitive.Text, APrimitive.Box, kLayerTextFormat, true, APrimitive.Color,
                                APrimitive.FillColor, APrimitive.FillColor, false, nullptr);
    else
      ADirectX->RenderTextColor(APrimitive.Text, APrimitive.Box, kLayerTextFormat, false, APrimitive.Color,
                                APrimitive.FillColor, APrimitive.FillColor, true, ASprite);
  } catch (...) {
    // The write font is state of the device object, so it is put back on the failing path too;
    // otherwise later texts would be written in this layer's font.
    ADirectX->SetWriteFont(ADirectX->DefaultFont());
    throw;
  }
  ADirectX->SetWriteFont(ADirectX->DefaultFont());
}

// Rehearses Render's walk through the plan on a copy of the area left, to learn each picture's
// largest place before its first drawing. Picture 3 shown at 20 x 20 and later at 200 x 100 is
// looked up once, for 200 x 100.
std::vector<TZRCustomRenderLayer::TPictureUse>
TZRCustomRenderLayer::PicturePlaces(const std::vector<TZRLayerPrimitive> &APlan, const TZRDXRect &APanel,
                                    const TZRLayerBudget &ABudget) {
  std::vector<TPictureUse> uses;
  double left = ABudget.AreaLeft();
  for (const TZRLayerPrimitive &p : APlan) {
    const double cost = Coverage(p, APanel);
    // Written as a negation so that a cost that is not a number ends the walk as well.
    if (!(cost <= left)) break;
    left -= cost;
    if (p.Kind != TZRLayerPrimitiveKind::Picture) continue;
    const TPoint place = PlaceSize(p, APanel);
    auto use = std::find_if(uses.begin(), uses.end(), [&](const TPictureUse &u) { return u.Picture == p.Picture; });
    if (use == uses.end())
      uses.push_back({p.Picture, place});
    else if (int64_t(place.x) * place.y > int64_t(use->Place.x) * use->Place.y)
      use->Place = place;
  }
  return uses;
}

void TZRCustomRenderLayer::RenderPicture(TZRDirectX *ADirectX, const TZRLayerPrimitive &APrimitive,
                                         const TZRDXRect &APanel, TZRLayerBudget &ABudget,
                                         TZRLayerPictureCache &APictures, std::vector<TPictureUse> &AUses) {
  // Each picture is looked up once per Render, however many commands show it, in the largest of its places.
  auto use = std::find_if(AUses.begin(), AUses.end(), [&](const TPictureUse &u) { return u.Picture == APrimitive.Picture; });
  // (The drawings that fit in the budget's pixels are those PicturePlaces saw, but for the rounding of sums.)
  if (use == AUses.end()) use = AUses.insert(AUses.end(), {APrimitive.Picture, PlaceSize(APrimitive, APanel)});
  if (!use->Looked) {
    use->Texture = APictures.Texture(ADirectX, Picture(APrimitive.Picture), use->Place, ABudget);
    // Set whatever state came back, so a picture that is not ready is not asked for again by the
    // next command of this Render.
    use->Looked = true;
  }
  const TZRLayerPictureCache::TTexture texture = use->Texture;
  // A place without picture draws nothing.
  if (texture.State == TZRLayerPictureCache::TState::NoPicture) return;
  const TZRDXRect target(APrimitive.From.x, APrimitive.From.y, APrimitive.To.x, APrimitive.To.y);
  IDirect3DDevice9 *device = ADirectX->D3DDevice();
  // In a state that is neither NoPicture nor Ready, only the outline below is drawn.
  if (texture.State == TZRLayerPictureCache::TState::Ready) {
    ADirectX->SetAlphaBlend(true);
    ADirectX->SetTexture(texture.ID);
    // Takes the alpha from the vertex colour, which carries the command's alpha, instead of from
    // the texture.
    if (device) device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    try {
      ADirectX->RenderTexturedRect(target, APrimitive.Color);
    } catch (const Exception &) {
      // Swallowed here so that the device states below are still put back and the rest of the
      // layer is drawn.
      LogCurrentException();
    }
  }
  if (device) device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  ADirectX->SetAlphaBlend(false);
  ADirectX->SetTexture(-1);
  ADirectX->RenderRect(target, kPictureOutline, true);
}

// Circles, wide lines, texts, outlines and pictures are drawn at once, in program order. Thin
// lines are gathered and drawn after them, and filled polygons are collected on the paper and
// painted last, so they lie above everything else of the layer drawn here.
void TZRCustomRenderLayer::Render(TZRDirectX *ADirectX, const TZRDXRect &APanel, double AImageAspect,
                                  bool ARenderTexts, TZRLayerBudget &ABudget, TZRFontCache &AFonts,
                                  TZRLayerPictureCache &APictures) {
  FLastPlan = Plan(APanel, AImageAspect, &ABudget);
  const TRect panel = Rect(SafeRound(APanel.FLeft), SafeRound(APanel.FTop), SafeRound(APanel.FRight),
                           SafeRound(APanel.FBottom));
  TZRVirtualPaper paper(ADirectX->Owner(), panel, pmPolygon, false);
  std::vector<TZRScreenVertex> lines;
  lines.reserve(size_t(2 * FLineCount));
  // Has to come before the loop, because it starts from the area still left and the loop consumes
  // that area.
  std::vector<TPictureUse> pictures = PicturePlaces(FLastPlan, APanel, ABudget);
  size_t drawn = 0;
  for (const TZRLayerPrimitive &p : FLastPlan) {
    // The first primitive that does not fit ends the layer; smaller ones after it are not tried,
    // so what is drawn is always the beginning of the plan.
    if (!ABudget.TakeArea(Coverage(p, APanel))) break;
    ++drawn;
    switch (p.Kind) {
    case TZRLayerPrimitiveKind::Circle:
      ADirectX->SetAlphaBlend(true);
      ADirectX->RenderCircle(p.Points[0], p.Size, p.FillColor, 1.0f, true, p.Color);
      ADirectX->SetAlphaBlend(false);
      break;
    case TZRLayerPrimitiveKind::Line:
      // A line list reads its vertices in pairs, so both ends are added together and half the
      // vertex count is the number of lines.
      lines.push_back(TZRScreenVertex{{p.From.x, p.From.y, 1, 1}, p.Color, {0, 0}});
      lines.push_back(TZRScreenVertex{{p.To.x, p.To.y, 1, 1}, p.Color, {0, 0}});
      break;
    case TZRLayerPrimitiveKind::WideLine:
      ADirectX->SetAlphaBlend(true);
      ADirectX->RenderLine(p.From, p.To, p.Color, p.Size - 1);
      ADirectX->SetAlphaBlend(false);
      break;
    case TZRLayerPrimitiveKind::Text:
      if (ARenderTexts) RenderText(ADirectX, p, true, nullptr, AFonts);
      break;
    case TZRLayerPrimitiveKind::Polygon:
      ADirectX->RenderPolygon(p.Points, p.Color);
      break;
    case TZRLayerPrimitiveKind::FilledPolygon:
      paper.AddPolygon(p.Points, false, p.Color, p.Color);
      paper.SetSelected(nullptr);
      break;
    case TZRLayerPrimitiveKind::Picture:
      RenderPicture(ADirectX, p, APanel, ABudget, APictures, pictures);
      break;
    }
  }
  // RenderTexts draws the texts of what was drawn here.
  FLastPlan.resize(drawn);
  if (!lines.empty() && ADirectX->D3DDevice()) {
    ADirectX->SetTexture(-1);
    ADirectX->D3DDevice()->SetFVF(ZRScreenVertexFVF);
    ADirectX->D3DDevice()->DrawPrimitiveUP(D3DPT_LINELIST, UINT(lines.size() / 2), lines.data(),
                                           sizeof(TZRScreenVertex));
  }
  paper.Paint(ADirectX, APanel);
}

// Works from the plan the last Render left. The panel is not needed, as the boxes are already in
// its pixels.
void TZRCustomRenderLayer::RenderTexts(TZRDirectX *ADirectX, ID3DXSprite *ASprite, const TZRDXRect &,
                                       TZRFontCache &AFonts) {
  for (const TZRLayerPrimitive &p : FLastPlan)
    if (p.Kind == TZRLayerPrimitiveKind::Text) RenderText(ADirectX, p, false, ASprite, AFonts);
}

// ---- Data and info ---------------------------------------------------------------------------------------------

TZRCustomRenderInfoData::TZRCustomRenderInfoData(const TZRClassicKind &AKind, const ZRPtr<IZRData> &AData)
    : TZRClassicInfoData(AKind) {
  if (!AData) return;
  FTimeStamp = AData->ReadUTCTime("FTimeStamp", 0);
  if (AData->Exists("OSD")) {
    ZRPtr<IZRData> osd = AData->ReadZRData("OSD");
    for (int32_t i = 0; i < osd->GetCount(); ++i)
      if (IsTextItem(osd->GetDataType(i))) FOSDs.emplace_back(osd->GetName(i), osd->GetTextAt(i));
  }
  if (!AData->Exists("Layers")) return;
  ZRPtr<IZRData> layers = AData->ReadZRData("Layers");
  // The pictures are a separate tree keyed by layer name. A missing tree or entry gives a null
  // pointer, which the layer takes as having no pictures.
  ZRPtr<IZRData> pictures = AData->Exists("Pictures") ? AData->ReadZRData("Pictures") : ZRPtr<IZRData>();
  for (int32_t i = 0; i < layers->GetCount(); ++i) {
    if (!IsTextItem(layers->GetDataType(i))) continue;
    const std::string name = layers->GetName(i);
    ZRPtr<IZRData> own = pictures && pictures->Exists(name) ? pictures->ReadZRData(name) : ZRPtr<IZRData>();
    FLayers.push_back(std::make_unique<TZRCustomRenderLayer>(name, layers->GetTextAt(i), own));
  }
}

// The first entry with the name decides, and only the value 1 shows it. A name without an entry is
// shown, which is why the display detector enters new names with 0 before a draw.
bool TZRCustomRenderInfoData::Shown(const TZRNameStates &AStates, const std::string &AName) {
  for (const auto &[name, state] : AStates)
    if (name == AName) return state == 1;
  return true;
}

std::string TZRCustomRenderInfoData::GetOSDByIndex(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < OSDCount() ? FOSDs[size_t(AIndex)].first : std::string();
}

// The info keeps ownership; an index out of range gives null.
TZRCustomRenderLayer *TZRCustomRenderInfoData::GetLayerByIndex(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < LayerCount() ? FLayers[size_t(AIndex)].get() : nullptr;
}

std::vector<std::string> TZRCustomRenderInfoData::GetOSDNames() const {
  std::vector<std::string> r;
  for (const auto &[name, text] : FOSDs) r.push_back(name);
  return r;
}

std::vector<std::string> TZRCustomRenderInfoData::GetLayerNames() const {
  std::vector<std::string> r;
  for (const auto &layer : FLayers) r.push_back(layer->Name());
  return r;
}

// A block "Gate" with the text "open" becomes "Gate:", a line break, "open" and another line
// break. Hidden blocks are left out, and the result is empty when none is shown.
std::string TZRCustomRenderInfoData::CornerText() const {
  std::string r;
  for (const auto &[name, text] : FOSDs)
    if (ShownOSD(name)) r += AnsiToUtf8(name) + ":\r\n" + text + "\r\n"; // names are 8-bit texts
  return r;
}

void TZRCustomRenderInfoData::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  const TZRDXRect &panel = ARenderData.FPanel;
  const double aspect = ARenderData.GetImageAspect();
  // Caches lent by a display detector go first; an info drawn without one falls back on its own.
  TZRFontCache &fonts = FSharedFonts ? *FSharedFonts : FOwnFonts;
  TZRLayerPictureCache &pictures = FSharedPictures ? *FSharedPictures : FOwnPictures;
  fonts.BeginFrame();
  pictures.BeginFrame(panel);
  // One budget serves all layers of the frame, so earlier layers take their share first and later
  // ones may find nothing left.
  FLastBudget = TZRLayerBudget(panel);
  for (const auto &layer : FLayers)
    if (ShownLayer(layer->Name()))
      layer->Render(ADirectX, panel, aspect, FEnableRenderTexts, FLastBudget, fonts, pictures);
  // Starts only after all layers are rendered, so the sprite texts also lie above the shapes of
  // later layers.
  if (FEnableRenderTexts && ADirectX->TextSprite()) {
    ID3DXSprite *sprite = ADirectX->TextSprite();
    sprite->Begin(D3DXSPRITE_ALPHABLEND | D3DXSPRITE_SORT_TEXTURE);
    sprite->SetTransform(&ADirectX->IdMatrix());
    try {
      for (const auto &layer : FLayers)
        if (ShownLayer(layer->Name())) layer->RenderTexts(ADirectX, sprite, panel, fonts);
    } catch (...) {
      // A sprite has to be ended before it can begin again, so a failing text must not leave the
      // batch open.
      sprite->End();
      throw;
    }
    sprite->End();
  }
  // The block texts do not depend on FEnableRenderTexts, which governs the layers' texts only.
  const std::string corner = CornerText();
  if (!corner.empty())
    ADirectX->RenderText(corner, Rect(SafeRound(panel.FLeft), SafeRound(panel.FTop), SafeRound(panel.FRight),
                                      SafeRound(panel.FBottom)),
                         kCornerTextFormat, true, false);
}

namespace {

std::unique_ptr<TZRClassicInfoData> ReadCustomRenderData(const TZRClassicReadContext &AContext) {
  return std::make_unique<TZRCustomRenderInfoData>(AContext.Kind, AContext.Data);
}

void RenderCustomRender(TZRClassicInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  AInfo.DataAs<TZRCustomRenderInfoData>().Draw(ADirectX, ARenderData);
}

} // namespace

const TZRClassicKind ClassicCustomRenderKind{
    .Name = "FrameInfo",
    .InfoClass = "TZRCustomRenderInfo",
    .InterfaceID = IID_IZRCustomRenderInfo,
    .Base = nullptr,
    .CreateInfo = &ConstructMotionInfo<TZRCustomRenderInfo>,
    .ReadData = &ReadCustomRenderData,
    .Render = &RenderCustomRender,
    .Settings = {},
    .CreateDisplayDetector = &CreateDisplayDetectorOf<TZRCustomRenderDisplayDetector>,
    .CreateSettings = &CreateDisplaySettingsOf<TZRCustomRenderDisplayDetectorSettings>,
};

TZRCustomRenderInfoData *CustomRenderDataOf(IZRMotionInfo *AInfo) {
  TZRClassicInfo *info = ClassicInfoOf(AInfo);
  // Compares the address of the kind, not its name: infos of this row are the ones whose data is a
  // TZRCustomRenderInfoData, which makes the DataAs valid.
  return info && &info->Kind() == &ClassicCustomRenderKind ? &info->DataAs<TZRCustomRenderInfoData>() : nullptr;
}

// ---- Settings and display detector -------------------------------------------------------------------------------

TZRCustomRenderDisplayDetectorSettings::~TZRCustomRenderDisplayDetectorSettings() {
  // Clearing the owner under the lock tells a picker that is still open that the settings are
  // gone. The guard itself lives on as long as ItemClick holds its shared pointer.
  std::lock_guard g(FGuard->Lock);
  FGuard->Owner = nullptr;
}

ZRPtr<IZRData> TZRCustomRenderDisplayDetectorSettings::SaveToZRData() {
  ZRPtr<IZRData> data = TZRBaseDisplayDetectorSettings::SaveToZRData();
  // One lock covers the flag and both lists, so the saved state is never half of one change and
  // half of another.
  std::lock_guard g(Lock());
  data->WriteBoolean("RenderTexts", FRenderTexts);
  SaveStates(*data, "OSDs", FOSDStates);
  SaveStates(*data, "Layers", FLayerStates);
  return data;
}

void TZRCustomRenderDisplayDetectorSettings::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  TZRBaseDisplayDetectorSettings::LoadFromZRData(AData);
  // Read whole, then taken over: a load that fails leaves the settings as they were.
  const bool renderTexts = AData ? AData->ReadBoolean("RenderTexts", true) : true;
  TZRNameStates blocks, layers;
  LoadStates(AData, "OSDs", blocks);
  LoadStates(AData, "Layers", layers);
  std::lock_guard g(Lock());
  FRenderTexts = renderTexts;
  // The swaps only exchange buffers. The old lists end up in locals declared before the lock, so
  // they are freed after it is released.
  FOSDStates.swap(blocks);
  FLayerStates.swap(layers);
}

void SetCustomRenderLayersPicker(TZRCustomRenderLayersPicker APicker) { LayersPicker() = std::move(APicker); }

// Returns true only when the picker accepted. It edits a copy, so AStates is untouched without a
// picker or after a refusal.
bool ShowCustomRenderLayersForm(const std::string &ATitle, TZRNameStates &AStates) {
  const TZRCustomRenderLayersPicker &picker = LayersPicker();
  if (!picker) return false;
  TZRNameStates states = AStates;
  if (!picker(ATitle, states)) return false;
  AStates = std::move(states);
  return true;
}

void TZRCustomRenderDisplayDetector::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                          TZRBaseDisplayDetectorSettings *ASettings) {
  if (!FMotionInfo) return;
  const ZRPtr<IZRCustomRenderInfo> info = FMotionInfo.As<IZRCustomRenderInfo>();
  // With settings of another type, or an info without this interface, the name handling is skipped
  // and the base class still draws.
  auto *settings = info ? dynamic_cast<TZRCustomRenderDisplayDetectorSettings *>(ASettings) : nullptr;
  std::vector<std::string> layerNames, blockNames;
  if (settings) {
    layerNames = info->GetLayerNames();
    blockNames = info->GetOSDNames();
    TZRNameStates layers, blocks;
    bool renderTexts;
    {
      // Held only while the lists are copied and merged, not during the drawing, so a menu click
      // does not wait for a frame.
      std::lock_guard g(settings->Lock());
      TZRNameStates storedLayers = settings->FLayerStates, storedBlocks = settings->FOSDStates;
      AddNewNamesHidden(storedLayers, layerNames, layers);
      AddNewNamesHidden(storedBlocks, blockNames, blocks);
      renderTexts = settings->FRenderTexts;
    }
    info->SetOSDStates(blocks);
    info->SetLayerStates(layers);
    info->SetRenderingText(renderTexts);
  }
  // The frame's info draws its texts with the detector's fonts and its pictures with the detector's textures.
  TZRCustomRenderInfoData *data = CustomRenderDataOf(FMotionInfo.Get());
  TZRFontLoan fonts(data, &FFonts);
  // Takes the cache back in its destructor, so also when the draw throws. Otherwise an info that
  // outlives the detector would keep a pointer to a cache that is gone. Without data it does
  // nothing.
  struct TPictureLoan {
    TZRCustomRenderInfoData *Data;
    TPictureLoan(TZRCustomRenderInfoData *AData, TZRLayerPictureCache *ACache) : Data(AData) {
      if (Data) Data->SetPictureCache(ACache);
    }
    ~TPictureLoan() {
      if (Data) Data->SetPictureCache(nullptr);
    }
  } pictures(data, &FPictures);
  TZRBaseDisplayDetector::Draw(ADirectX, ARenderData, ASettings);
  // Only a draw that completed keeps the names it met (hidden): one that failed part way leaves the settings as
  // they were. The lists are merged again, as another thread may have changed them meanwhile, and swapped in whole.
  if (settings) {
    std::lock_guard g(settings->Lock());
    // AddNewNamesHidden also fills a list for an info; nobody needs that one here, as the draw is
    // over.
    TZRNameStates layers = settings->FLayerStates, blocks = settings->FOSDStates, unused;
    AddNewNamesHidden(layers, layerNames, unused);
    AddNewNamesHidden(blocks, blockNames, unused);
    settings->FLayerStates.swap(layers);
    settings->FOSDStates.swap(blocks);
  }
}

void TZRCustomRenderDisplayDetector::OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent,
                                                       TZRInterfaceList &AItems,
                                                       TZRBaseDisplayDetectorSettings *ASettings) {
  TZRBaseDisplayDetector::OnCollectOSDItems(AParent, AItems, ASettings);
  auto *settings = dynamic_cast<TZRCustomRenderDisplayDetectorSettings *>(ASettings);
  // The value shown when the settings are of another type, the same as a load without data gives.
  bool renderTexts = true;
  if (settings) {
    std::lock_guard g(settings->Lock());
    renderTexts = settings->FRenderTexts;
  }
  AItems.Add(ZRPtr<IInterface>(CreateSettingsCheckItem(SCustomRenderOSDs, idOSDs, ASettings, dcsNoChackable, &ItemClick)));
  AItems.Add(
      ZRPtr<IInterface>(CreateSettingsCheckItem(SCustomRenderLayers, idLayers, ASettings, dcsNoChackable, &ItemClick)));
  AItems.Add(ZRPtr<IInterface>(CreateSettingsCheckItem(SCustomRenderDisableTexts, idRenderTexts, ASettings,
                                                       BoolToCheckState(renderTexts), &ItemClick)));
}

void TZRCustomRenderDisplayDetector::ItemClick(const ZRPtr<IZRDisplayDropDownMenu> &AItem) {
  if (!AItem) return;
  auto *settings = dynamic_cast<TZRCustomRenderDisplayDetectorSettings *>(AItem->GetData());
  if (!settings) return;
  // The picker works on a copy of the list, outside the lock: the drawing goes on meanwhile, and the settings
  // may go meanwhile too (the detector switched off, the instance closed from another thread): the choice is
  // then kept nowhere.
  auto pick = [settings](const std::string &ATitle, TZRNameStates TZRCustomRenderDisplayDetectorSettings::*AList) {
    // The shared pointer keeps the lock alive while the form is open, even if the settings are
    // destroyed meanwhile; from here on they are reached only through the guard's owner.
    const std::shared_ptr<TZRCustomRenderDisplayDetectorSettings::TGuard> guard = settings->Guard();
    TZRNameStates states;
    {
      std::lock_guard g(guard->Lock);
      states = settings->*AList;
    }
    if (!ShowCustomRenderLayersForm(ATitle, states)) return;
    // Prepared before the lock is taken, so that under it only the owner is tested and two lists
    // change places.
    TZRNameStates kept = KeptStates(states);
    std::lock_guard g(guard->Lock);
    if (guard->Owner) (guard->Owner->*AList).swap(kept);
  };
  switch (AItem->GetID()) {
  case idOSDs: pick(SCustomRenderOSDs, &TZRCustomRenderDisplayDetectorSettings::FOSDStates); break;
  case idLayers: pick(SCustomRenderLayers, &TZRCustomRenderDisplayDetectorSettings::FLayerStates); break;
  case idRenderTexts: {
    // No form is involved, so the flag is flipped in place under the lock.
    std::lock_guard g(settings->Lock());
    settings->FRenderTexts = !settings->FRenderTexts;
    break;
  }
  default: break;
  }
}
