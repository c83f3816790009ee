// The calls of the video frame in any order: frames built from frame records the input composes (chained through
// a last-reference table as the stream parser chains them), their getters, their picture cache (pictures asked
// for by format, width and size, found in the cache, freed at a level, at all levels and along the chain), their
// flags, stream information and metadata; the last-reference table itself; the image library's encoders; and
// the decoder kinds of the decoder table.
//
// The records carry frames the image library's encoders made at start: a chain of delta frames on one key
// frame, still pictures and two-layer frames. What the program expects it works out by another road:
// - every getter answers what the record said (a model of the frame's fields as built);
// - a picture of a frame whose chain is sound (its bytes, its record's reference flag and its reference frame
//   all as the encoder made them) is the picture a decoder of its own gives for the same frames, byte for byte,
//   and asking for it must not raise;
// - the table answers what a model of its layers answers;
// - a call that raises (a failed allocation, a frame that cannot be decoded) leaves the frame's fields and
//   cache as they were, and a failed allocation does not spoil a sound frame for the calls after it;
// - once an input's frames are gone, every frame is back in the input's own pool.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "fuzz/calls/CallFuzz.h"
#include "runtime/ZRRuntimeUnits.h"
#include "runtime/ZRSysUtilsEnv.h"
#include "video/ZRMPEG4VideoDecoder.h"
#include "video/ZRVideoMonitoring.h"
#include "video/ZRVideoUnits.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

using namespace callfuzz;

namespace {

constexpr int kFrames = 6;
constexpr int32_t kWidth = 32, kHeight = 16;

// ---- The encoded frames ---------------------------------------------------------------------------------------

enum TChain : uint8_t { chDelta, chStill, chLayered, chCount };
// Frames per chain: the delta chain's first is its key frame, the others are built on it alone.
constexpr int kChainLength = 4;

struct TEncoded {
  ZRPtr<IZRMem> Mem;
  bool Key = false;
  bool Reference = false; // the encoder stored it as the picture later frames build on
};
TEncoded gEncoded[chCount][kChainLength];

// A picture of the library's test pattern, its bytes moved by ASeed so that the frames of a chain differ.
ZRPtr<IZRImage> Pattern(int ASeed) {
  ZRPtr<IZRImage> image = CreateImageBySizeInPixels(zrpfYUY2, kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t *row = static_cast<uint8_t *>(image->GetPtrOfPixelRow(y));
    for (int x = 0; x < 2 * kWidth; ++x) row[x] = uint8_t((x * 5 + y * 11 + ASeed * 37) & 0xFF);
  }
  return image;
}

uint64_t Mix(uint64_t AHash, uint64_t AValue) { return (AHash ^ AValue) * 0x100000001B3ull; }

// Every byte of every plane row of a picture, hashed with its sides and format.
uint64_t PictureHash(const ZRPtr<IZRImage> &AImage) {
  uint64_t h = 0xCBF29CE484222325ull;
  if (!AImage) return h;
  const AVFrame *f = AImage->GetAVFrame();
  if (!f || !f->data[0] || f->width <= 0 || f->height <= 0) return h;
  h = Mix(Mix(Mix(h, uint64_t(f->width)), uint64_t(f->height)), uint64_t(f->format));
  int widths[4] = {};
  if (av_image_fill_linesizes(widths, AVPixelFormat(f->format), f->width) < 0) return h;
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
  for (int p = 0; p < 4 && f->data[p]; ++p) {
    const int rows = p == 0 || p == 3 ? f->height : AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
    for (int r = 0; r < rows; ++r)
      for (int i = 0; i < widths[p]; ++i) h = Mix(h, f->data[p][ptrdiff_t(r) * f->linesize[p] + i]);
  }
  return h;
}

// The picture of frame APos of a chain at a level, decoded by a fresh decoder of the program's own: a key frame
// by itself, a delta frame after its chain's key frame. Kept once worked out.
uint64_t ModelPicture(TChain AChain, int APos, TZRPixelFormat AFormat, int32_t ALevel) {
  static std::map<std::tuple<int, int, int, int>, uint64_t> known;
  const auto key = std::make_tuple(int(AChain), APos, AFormat, ALevel);
  if (auto it = known.find(key); it != known.end()) return it->second;
  TOwnAllocations own;
  ZRPtr<IZRImage> picture;
  const TEncoded &e = gEncoded[AChain][APos];
  if (e.Key) {
    // The decoder the library picks for a key frame's bytes (the still pictures go to the Motion-JPEG kind).
    picture = CreateFrameDecoder(e.Mem, GetZRLibVideoFormat(e.Mem), nullptr, AFormat, ALevel)->DecodeFrame(e.Mem, rt0, nullptr);
  } else {
    ZRPtr<IZRVideoDecoder> decoder = CreateZRLibFrameDecoder(gEncoded[AChain][0].Mem, AFormat, ALevel);
    decoder->DecodeFrame(gEncoded[AChain][0].Mem, rt0, nullptr);
    picture = decoder->DecodeFrame(e.Mem, rt0, nullptr);
  }
  if (!picture) {
    std::fprintf(stderr, "video frame calls fuzz: the model decodes nothing\n");
    std::abort();
  }
  return known[key] = PictureHash(picture);
}

void EncodeChains() {
  ZRPtr<IZRData> config = NewZRData();
  config->WriteInteger("GOPSize", 100);
  ZRPtr<IZRVideoEncoder> delta = CreateVideoEncoder(vfZRLibQVD, config);
  ZRPtr<IZRData> layered = NewZRData();
  layered->WriteInteger("Layers", 2);
  ZRPtr<IZRVideoEncoder> layers = CreateVideoEncoder(1, layered);
  ZRPtr<IZRVideoEncoder> still = CreateStillImageEncoder(kWidth, kHeight, 80);
  for (int i = 0; i < kChainLength; ++i) {
    ZRPtr<IZRImage> picture = Pattern(i);
    const TZRVideoEncodeFrameResult d = delta->EncodeFrame(picture, 0, frReferencedFrame);
    gEncoded[chDelta][i] = {d.CompressedFrame, d.FrameType == 0, d.FrameReference == frReferencedFrame};
    gEncoded[chStill][i] = {still->EncodeFrame(picture, 0, frUnreferencedFrame).CompressedFrame, true, false};
    gEncoded[chLayered][i] = {layers->EncodeFrame(picture, 0, frUnreferencedFrame).CompressedFrame, true, false};
  }
  bool sound = gEncoded[chDelta][0].Key && gEncoded[chDelta][0].Reference;
  for (int i = 1; i < kChainLength; ++i) sound = sound && !gEncoded[chDelta][i].Key && !gEncoded[chDelta][i].Reference;
  for (int c = 0; c < chCount; ++c)
    for (const TEncoded &e : gEncoded[c]) sound = sound && e.Mem && e.Mem->GetSize() > 0;
  if (!sound) {
    std::fprintf(stderr, "video frame calls fuzz: the encoders gave no chain\n");
    std::abort();
  }
}

// ---- The model of a frame ---------------------------------------------------------------------------------------

const TGUID kDetectors[] = {TGUID::Parse("{0B0F2B1E-31E5-4C55-9B8E-3D1A6E7E0001}"),
                            TGUID::Parse("{0B0F2B1E-31E5-4C55-9B8E-3D1A6E7E0002}"),
                            TGUID::Parse("{0B0F2B1E-31E5-4C55-9B8E-3D1A6E7E0003}")};

struct TModel {
  bool Loss = false;
  TZRVideoFrameLossType LossType = vflLossOfCamera;
  int32_t FrameID = 0;
  bool PreAlarm = false, PostAlarm = false, Key = false, Reference = false, ToStore = false, Reduced = false,
       EPTZ = false, Log = false;
  TZRVideoFrameFieldType Field = vffFullFrame;
  int32_t TemporalID = 0;
  TUTCTime ImageTime = 0, ReceiveTime = 0;
  int32_t OriginalSize = 0, CurrentSize = 0, OriginalSpeed = 0, CurrentSpeed = 0;
  double FPS = 0;
  TZRRotationType Rotation = rt0;
  std::vector<TGUID> Alerts;
  std::vector<TGUID> Infos; // detectors with a record, in order
  // The frame's bytes: a chain's frame (Chain < chCount), or none.
  int Chain = chCount, Pos = 0;
  // The frame it was built on (held by the frame, so the address stays its) and that frame's model.
  IZRVideoFrame *RefFrame = nullptr;
  // The frame itself, while its slot or a frame built on it holds it.
  IZRVideoFrame *Self = nullptr;
  std::shared_ptr<TModel> RefModel;
  bool HasDecodersReference = false;
  TZRVideoFrameFlags Flags = 0;
};
using PModel = std::shared_ptr<TModel>;

// The key frame a frame keeps: its reference frame when that is a key frame, else the reference's own.
const TModel *KeyModel(const TModel &AModel) {
  if (!AModel.RefModel) return nullptr;
  return AModel.RefModel->Key ? AModel.RefModel.get() : KeyModel(*AModel.RefModel);
}

// What a frame's ClearDecodersReferenceFrame does to the models: a key frame lets its own go, another frame
// asks its key frame.
void ClearDecodersReference(TModel &AModel) {
  if (AModel.Key && !AModel.Loss) AModel.HasDecodersReference = false;
  else if (const TModel *key = KeyModel(AModel)) const_cast<TModel *>(key)->HasDecodersReference = false;
}

struct TWorld {
  ZRPtr<IZRVideoFramePool> Pool;
  int32_t Made = 0; // frames the pool made new for this input
  ZRPtr<IZRVideoFrame> Frames[kFrames];
  PModel Models[kFrames];
  TZRLastReferenceFramesForTemporalIDs Table;
  // The table's model: per layer the frame held (nil for none) with its model, and whether it is dropped.
  struct TEntry {
    IZRVideoFrame *Frame = nullptr;
    PModel Model;
    bool Dropped = false;
  };
  std::vector<TEntry> TableModel;
  int32_t LastFrameID = -1;
  ZRPtr<IZRVideoEncoder> Encoder;
  TZRVideoFormat EncoderFormat = vfUnknown;
  bool EncoderStored = false, EncoderSpoiled = false;
};

TZRVideoFrame &Own(const ZRPtr<IZRVideoFrame> &AFrame) { return *TZRVideoFrame::FromInterface(AFrame.Get()); }

// The model's answer of the table for a layer.
TWorld::TEntry TableAnswer(const TWorld &W, int32_t ALayer) {
  if (ALayer < 0 || ALayer > TZRLastReferenceFramesForTemporalIDs::MaxTemporalID) return {};
  for (int32_t i = std::min(int32_t(W.TableModel.size()) - 1, ALayer); i >= 0; --i) {
    if (W.TableModel[size_t(i)].Dropped) return {};
    if (W.TableModel[size_t(i)].Frame) return W.TableModel[size_t(i)];
  }
  return {};
}

void TableSet(TWorld &W, int32_t ALayer, IZRVideoFrame *AFrame, const PModel &AModel) {
  if (ALayer < 0 || ALayer > TZRLastReferenceFramesForTemporalIDs::MaxTemporalID) return;
  W.TableModel.resize(size_t(ALayer) + 1);
  W.TableModel[size_t(ALayer)] = {AFrame, AModel, AFrame == nullptr};
}

void CheckTable(TWorld &W) {
  CALLFUZZ_RULE(W.Table.Count() == int32_t(W.TableModel.size()), "the table is as long as its highest layer set");
  for (int32_t layer = -1; layer <= TZRLastReferenceFramesForTemporalIDs::MaxTemporalID + 1; ++layer) {
    ZRPtr<IZRVideoFrame> got = W.Table.GetLastReferenceFrameForTemporalID(layer);
    CALLFUZZ_RULE(got.Get() == TableAnswer(W, layer).Frame,
                  "the table answers the last reference frame of the layer or the nearest lower one");
  }
}

// A frame's chain is sound when its picture is the one its bytes make: its bytes are a chain's frame with the
// reference flag the encoder gave it, it is no pre-alarm frame, its layer is 0, and a delta frame was built on
// the program's frame of that chain's key frame, itself sound.
bool Sound(const TModel &m) {
  if (m.Self && TZRVideoFrame::FromInterface(m.Self)->IsCorrupt()) return false;
  if (m.Loss || m.Chain >= chCount || m.TemporalID != 0) return false;
  const TEncoded &e = gEncoded[m.Chain][m.Pos];
  if (m.Key != e.Key || m.Reference != e.Reference) return false;
  if (m.Key) return true;
  if (m.PreAlarm || !m.RefModel) return false;
  const TModel &r = *m.RefModel;
  return r.Chain == m.Chain && r.Pos == 0 && Sound(r);
}
bool Sound(const TWorld &W, int AFrame) { return W.Frames[AFrame] && Sound(*W.Models[AFrame]); }

// What a caller can read of a frame without decoding: the record's fields and which cache slots hold which
// pictures. (A key frame's decode lets go of the decoder it was to take over even when it fails; CheckFields
// holds that mark to coming only with a record or stream information.)
std::string StateOf(const ZRPtr<IZRVideoFrame> &AFrame) {
  if (!AFrame) return "nil";
  TZRVideoFrame &f = Own(AFrame);
  std::string s;
  auto add = [&s](const char *AName, int64_t AValue) { s += std::string(AName) + "=" + std::to_string(AValue) + " "; };
  add("id", f.GetFrameID());
  add("type", f.GetFrameType());
  add("key", f.IsKeyFrame());
  add("ref", f.IsReferenceFrame());
  add("layer", f.GetTemporalID());
  s += "fps=" + std::to_string(f.GetCurrentFPS()) + " ";
  add("speed", f.GetCurrentSpeedInBps());
  add("flags", f.Data().FFlags.load());
  add("gop", f.Data().FGOPSize);
  add("infos", f.GetMotionInfos().MotionInfoCount());
  for (const auto &rotation : f.Data().FImages)
    for (const auto &format : rotation)
      for (const ZRPtr<IZRImage> &image : format) s += image ? "I" : ".";
  return s;
}

// The frame answers what its record said.
void CheckFields(TWorld &W, int AFrame) {
  const ZRPtr<IZRVideoFrame> &frame = W.Frames[AFrame];
  if (!frame) return;
  const TModel &m = *W.Models[AFrame];
  TZRVideoFrame &f = Own(frame);
  CALLFUZZ_RULE(f.GetFrameType() == (m.Loss ? vftLossOfSignal : vftImage), "the frame type is the record's");
  CALLFUZZ_RULE(f.GetImageTime() == m.ImageTime && f.GetReceiveTime() == m.ReceiveTime, "the times are the record's");
  CALLFUZZ_RULE(f.GetOriginalSize() == m.OriginalSize && f.GetCurrentSize() == m.CurrentSize,
                "the sizes are the record's and the stream's");
  CALLFUZZ_RULE(f.GetOriginalSpeedInBps() == m.OriginalSpeed && f.GetCurrentSpeedInBps() == m.CurrentSpeed &&
                    (f.GetCurrentFPS() == m.FPS || (f.GetCurrentFPS() != f.GetCurrentFPS() && m.FPS != m.FPS)),
                "the stream's speed and rate");
  CALLFUZZ_RULE(f.GetDataPool(), "a frame has a data pool");
  CALLFUZZ_RULE(!f.IsHeightDoubled(), "no frame doubles its height");
  // A frame decoded on top of it adds its own flags and the mark that it is decoded ahead.
  CALLFUZZ_RULE((f.Data().FFlags.load() & m.Flags) == m.Flags, "the flags added stay");
  if (m.Loss) {
    CALLFUZZ_RULE(f.GetLossType() == m.LossType, "a loss frame's loss type is the record's");
    return;
  }
  CALLFUZZ_RULE(f.GetFrameID() == m.FrameID && f.IsPreAlarmFrame() == m.PreAlarm && f.IsPostAlarmFrame() == m.PostAlarm,
                "the frame number and alarm marks");
  CALLFUZZ_RULE(f.GetFieldType() == m.Field, "the field type is the record's");
  CALLFUZZ_RULE(f.IsKeyFrame() == m.Key && f.IsReferenceFrame() == m.Reference && f.GetTemporalID() == m.TemporalID,
                "the key, reference and layer marks");
  CALLFUZZ_RULE(f.IsToStoreFrame() == m.ToStore && f.IsReducedFPS() == m.Reduced && f.IsEPTZTurnedOn() == m.EPTZ,
                "the store, rate and EPTZ marks");
  CALLFUZZ_RULE(bool(f.GetLog()) == m.Log, "a log only when the record has one");
  const bool layerOutside = m.TemporalID < 0 || m.TemporalID > TZRLastReferenceFramesForTemporalIDs::MaxTemporalID;
  if (layerOutside) CALLFUZZ_RULE(f.IsCorrupt(), "a frame of a layer outside the table counts as corrupt");
  const TZRVideoFrameAlerts alerts = f.GetAlerts();
  CALLFUZZ_RULE(alerts.Alerts == m.Alerts, "the alerts are the record's");
  for (const TGUID &d : kDetectors)
    CALLFUZZ_RULE(alerts.IsAlerting(d) == (std::find(m.Alerts.begin(), m.Alerts.end(), d) != m.Alerts.end()),
                  "a detector alerts when the record lists it");
  ZRPtr<IZRVideoFrame> reference = f.GetReferenceFrame();
  CALLFUZZ_RULE(reference.Get() == m.RefFrame, "the reference frame is the table's frame of the layer");
  CALLFUZZ_RULE(f.GetReferenceFrameImageTime() == (m.RefModel ? m.RefModel->ImageTime : 0), "the reference frame's time");
  const TModel *key = KeyModel(m);
  CALLFUZZ_RULE(f.GetKeyFrameImageTime() == (key ? key->ImageTime : m.Key ? m.ImageTime : 0), "the key frame's time");
  CALLFUZZ_RULE(f.GetDisplaySettings().FRotationType == m.Rotation &&
                    f.GetDisplaySettingsData()->ReadEnum("RotationType", EnumTypeInfo<TZRRotationType>(), -1) == m.Rotation,
                "the rotation is the record's, and its form says so");
  // A key frame's decode takes over the decoder of the frame it was given (or lets go of it): the mark goes
  // with a decode, and comes only with a key frame's record or stream information.
  if (f.HasDecodersReferenceFrame()) CALLFUZZ_RULE(m.HasDecodersReference, "the decoders' reference frame");
  else W.Models[AFrame]->HasDecodersReference = false;
  if (m.Chain < chCount) {
    const bool standard = f.GetVideoFormat() == vfZRLibMPEG4 || f.GetVideoFormat() == vfZRLibH264;
    CALLFUZZ_RULE(f.IsStandardCodecFormat() == standard, "the library's formats are no standard codec format");
    CALLFUZZ_RULE(f.GetOriginalWidth() == kWidth && f.GetOriginalHeight() == kHeight &&
                      f.GetPixelCount() == kWidth * kHeight,
                  "an encoded frame is of the encoded size");
    const bool turned = m.Rotation == rt90 || m.Rotation == rt270;
    CALLFUZZ_RULE(f.GetRotatedWidth() == (turned ? kHeight : kWidth) && f.GetRotatedHeight() == (turned ? kWidth : kHeight),
                  "a turned frame has its sides swapped");
    CALLFUZZ_RULE(f.GetLayerCount() == (m.Chain == chLayered ? 2 : 1), "the layers the encoder made");
  } else {
    CALLFUZZ_RULE(f.GetLayerCount() <= 1 && f.GetPixelCount() == 0, "a frame without bytes has at most an empty layer and no pixels");
  }
  // The metadata: one entry per record, saved back in the order asked for.
  TZRVideoFrameMotionInfos infos = f.GetMotionInfos();
  CALLFUZZ_RULE(infos.GetMotionInfoIDs() == m.Infos, "the metadata entries are the record's");
}

// ---- Values ------------------------------------------------------------------------------------------------------

TZRPixelFormat Format(TChoices &AIn) {
  static constexpr TZRPixelFormat kFormats[] = {zrpfYUY2, zrpfYUY2, 5, 2, 8, 0, 3, 10, -1, 6, 11, INT32_MIN};
  return AIn.Chance(10) ? AIn.Int() : AIn.PickOf(kFormats);
}

std::vector<TZRPixelFormat> Formats(TChoices &AIn) {
  std::vector<TZRPixelFormat> v(size_t(AIn.Pick(4)));
  for (TZRPixelFormat &f : v) f = Format(AIn);
  return v;
}

int32_t Level(TChoices &AIn) { return AIn.Chance(8) ? AIn.Int() : int32_t(1) << AIn.Pick(4); }

std::vector<TGUID> Detectors(TChoices &AIn) {
  std::vector<TGUID> v(size_t(AIn.Pick(4)));
  for (TGUID &d : v) d = AIn.PickOf(kDetectors);
  return v;
}

// ---- The calls -----------------------------------------------------------------------------------------------------

// A frame built from a record the input composes, in a slot.
void Build(TChoices &AIn, TWorld &W, int ASlot) {
  TModel m;
  ZRPtr<IZRData> record = NewZRData();
  m.Loss = AIn.Chance(10);
  if (m.Loss) {
    record->WriteText("FrameType", "LossOfSignal");
    m.LossType = AIn.Bool() ? vflLossOfServer : vflLossOfCamera;
    if (AIn.Bool()) record->WriteEnum("LossType", EnumTypeInfo<TZRVideoFrameLossType>(), m.LossType);
    else if (AIn.Bool()) record->WriteText("LossType", "vflLossOfNothing"), m.LossType = vflLossOfCamera;
    else m.LossType = vflLossOfCamera;
  }
  m.ImageTime = AIn.Chance(4) ? 0 : TUTCTime(AIn.Pick(1000) + 1) * 10000;
  if (m.ImageTime) record->WriteUTCTime("ImageTime", m.ImageTime);
  m.ReceiveTime = TUTCTime(AIn.Pick(1000) + 1) * 10000;
  record->WriteUTCTime("ReceiveTime", m.ReceiveTime);
  m.CurrentSize = AIn.Int();
  m.OriginalSize = AIn.Bool() ? AIn.Int() : m.CurrentSize;
  if (m.OriginalSize != m.CurrentSize || AIn.Bool()) record->WriteInteger("OriginalSize", m.OriginalSize);
  m.CurrentSpeed = AIn.Int();
  m.OriginalSpeed = m.CurrentSpeed;
  m.FPS = AIn.Float();
  if (!m.Loss) {
    m.FrameID = AIn.Chance(3) ? int32_t(uint32_t(W.LastFrameID) + 1) : AIn.Int();
    record->WriteInteger("FrameID", m.FrameID);
    m.PreAlarm = int32_t(uint32_t(m.FrameID) - uint32_t(W.LastFrameID)) < 0;
    m.PostAlarm = AIn.Chance(4);
    if (m.PostAlarm) record->WriteBoolean("PostAlarm", true);
    m.Field = TZRVideoFrameFieldType(AIn.Pick(3));
    if (m.Field != vffFullFrame || AIn.Bool()) record->WriteEnum("FieldType", EnumTypeInfo<TZRVideoFrameFieldType>(), m.Field);
    m.Chain = AIn.Pick(chCount + 1);
    m.Pos = AIn.Pick(kChainLength);
    if (m.Chain < chCount) {
      const TEncoded &e = gEncoded[m.Chain][m.Pos];
      m.Key = AIn.Chance(8) ? !e.Key : e.Key;
      m.Reference = AIn.Chance(8) ? !e.Reference : e.Reference;
      record->WriteZRMem("Frame", e.Mem);
    } else {
      m.Key = AIn.Bool();
      m.Reference = AIn.Bool();
      if (AIn.Bool()) record->WriteZRMem("Frame", NewZRMem());
    }
    record->WriteBoolean("KeyFrame", m.Key);
    record->WriteBoolean("ReferenceFrame", m.Reference);
    m.TemporalID = AIn.Chance(6) ? AIn.IntIn(-2, 9) : 0;
    if (m.TemporalID != 0 || AIn.Bool()) record->WriteInteger("TemporalID", m.TemporalID);
    m.ToStore = AIn.Chance(3);
    m.Reduced = AIn.Chance(3);
    m.EPTZ = AIn.Chance(3);
    record->WriteBoolean("ToStoreFrame", m.ToStore);
    record->WriteBoolean("ReducedFPS", m.Reduced);
    record->WriteBoolean("EPTZTurnedOn", m.EPTZ);
    m.Rotation = AIn.Chance(3) ? TZRRotationType(AIn.Pick(4)) : rt0;
    if (m.Rotation != rt0)
      record->WriteZRData("DisplaySettings")->WriteEnum("RotationType", EnumTypeInfo<TZRRotationType>(), m.Rotation);
    m.Alerts = Detectors(AIn);
    if (!m.Alerts.empty()) {
      ZRPtr<IZRData> alerts = record->WriteZRData("Alerts");
      for (const TGUID &a : m.Alerts) alerts->AddGUID(a);
    }
    const std::vector<TGUID> infos = Detectors(AIn);
    if (!infos.empty()) {
      ZRPtr<IZRData> meta = record->WriteZRData(AIn.Bool() ? "MotionInfos" : "MetaData");
      for (const TGUID &d : infos) {
        if (std::find(m.Infos.begin(), m.Infos.end(), d) != m.Infos.end()) continue;
        ZRPtr<IZRData> data = NewZRData();
        data->WriteInteger("Mark", int32_t(m.Infos.size()));
        meta->WriteZRData(GUIDToAnsiString(d), data);
        m.Infos.push_back(d);
      }
    }
    m.Log = AIn.Chance(4);
    if (m.Log) record->WriteZRData("Log")->WriteInteger("Line", 1);
  }
  const bool giveReference = AIn.Bool();
  const TWorld::TEntry reference =
      m.Loss || m.Key || m.PreAlarm || !giveReference ? TWorld::TEntry{} : TableAnswer(W, m.TemporalID);
  const int previous = AIn.Pick(kFrames);
  ZRPtr<IZRVideoFrame> previousKey = AIn.Nil() ? nullptr : W.Frames[previous];
  TTrail::Note("Build slot " + std::to_string(ASlot) + " chain " + std::to_string(m.Chain) + " pos " +
               std::to_string(m.Pos) + (m.Key ? " key" : "") + (m.Reference ? " ref" : "") + " layer " +
               std::to_string(m.TemporalID) + (m.Loss ? " loss" : "") + (m.PreAlarm ? " prealarm" : ""));
  auto *pool = dynamic_cast<TZRInterfacePool *>(W.Pool.Get());
  const int32_t idle = pool->IdleCount();
  TGUID site{}, camera{};
  ZRPtr<IZRVideoFrame> made;
  const TOutcome r = Expected(AIn, "CreateVideoFrameFromZRData", TExpect::Takes, [&] {
    made = CreateVideoFrameFromZRData(W.Pool, record, site, camera, giveReference ? &W.Table : nullptr, 0,
                                      W.LastFrameID, false, m.CurrentSize, m.CurrentSpeed, m.FPS, previousKey);
  });
  if (r.Raised) {
    // A frame the pool had goes back to it, or is freed when it could not be made ready; one the pool made for
    // the call may go back too.
    const int32_t now = pool->IdleCount();
    CALLFUZZ_RULE(idle == 0 ? now <= 1 : now == idle || now == idle - 1,
                  "a record that cannot be read gives its frame back to the pool or frees it");
    W.Made += now - idle;
    return;
  }
  if (idle == 0) ++W.Made;
  CALLFUZZ_RULE(made, "a record gives a frame");
  m.Self = made.Get();
  m.RefFrame = reference.Frame;
  m.RefModel = reference.Model;
  // A key frame keeps the previous key frame as the one whose decoder it takes over, and the previous frame
  // gives its own up.
  m.HasDecodersReference = !m.Loss && m.Key && previousKey;
  if (!m.Loss && m.Key && previousKey) ClearDecodersReference(*W.Models[previous]);
  W.Frames[ASlot] = made;
  W.Models[ASlot] = std::make_shared<TModel>(m);
  if (!m.Loss) W.LastFrameID = m.FrameID;
  // As the stream parser does, a reference frame goes into the table it was built with.
  if (giveReference && AIn.Bool()) {
    if (!Expected(AIn, "SetReferenceFrame", TExpect::Takes, [&] { W.Table.SetReferenceFrame(made); }).Raised &&
        m.Reference && !m.Loss)
      TableSet(W, m.TemporalID, made.Get(), W.Models[ASlot]);
  }
}

// A picture call's outcome: a sound frame gives the model's picture, of its format and level.
void CheckPicture(TWorld &W, int ASlot, const ZRPtr<IZRImage> &AImage, TZRPixelFormat AFormat, int32_t ALevel,
                  bool ARotated, const char *AWhat, bool AExact = true) {
  if (!AImage) return;
  const TModel &m = *W.Models[ASlot];
  CALLFUZZ_RULE(AImage->GetWidth() > 0 && AImage->GetHeight() > 0, "a picture has pixels");
  if (!Sound(W, ASlot) || (ARotated && m.Rotation != rt0)) return;
  const int32_t max = W.Frames[ASlot]->GetMaxScaleDown();
  const int32_t level = 1 << ScaleLevelIndex(std::clamp(std::min(ALevel, max), 1, 8));
  // A request of an inexact scale may be answered by a cached picture of a finer level.
  const uint64_t hash = PictureHash(AImage);
  bool same = hash == ModelPicture(TChain(m.Chain), m.Pos, AFormat, level);
  for (int32_t finer = 1; !AExact && !same && finer < level; finer *= 2)
    same = hash == ModelPicture(TChain(m.Chain), m.Pos, AFormat, finer);
  CALLFUZZ_RULE(same, std::string(AWhat) + ": the picture is the one a decoder of its own gives");
}

// Whether a picture request must be taken: a sound frame, a format the library's decoder gives exactly.
bool MustTake(TWorld &W, int ASlot, TZRPixelFormat AFormat) {
  return Sound(W, ASlot) && (AFormat == zrpfYUY2 || AFormat == 5);
}

template <class F> TOutcome OnFrame(TChoices &AIn, TWorld &W, int ASlot, const char *AName, TExpect AExpect, F &&ACall) {
  ZRPtr<IZRVideoFrame> held = W.Frames[ASlot];
  const bool corrupt = held && Own(held).IsCorrupt();
  const TOutcome r = Checked(AIn, AName, AExpect, [&] { return StateOf(held); }, [&] { ACall(held); });
  // Only a decode that raised marks its frame as damaged (a failed allocation in it too: such a frame is not
  // decoded again, and the program expects no picture of it from then on).
  if (held && !r.Raised)
    CALLFUZZ_RULE(Own(held).IsCorrupt() == corrupt, std::string(AName) + ": only a decode that raised marks its frame");
  return r;
}


// The maker library's decoder started on the picture of its chain's key frame, as a frame decoded on a reference
// frame's picture starts one: a delta frame it decodes is the picture a decoder that went through the key frame
// gives. It says what it decodes (the code, the factor, the layout it delivers: the planar 4:2:0 layouts come as
// 4:2:2), and a nil block raises the decoder's own error.
void MakerDecoderOnBase(TChoices &AIn) {
  static constexpr TZRPixelFormat kTaken[] = {zrpfYUY2, zrpfUYVY, zrpfYV12};
  const TZRPixelFormat format = AIn.PickOf(kTaken);
  const int32_t level = int32_t(1) << AIn.Pick(4);
  const int pos = 1 + AIn.Pick(kChainLength - 1);
  const bool nilBlock = AIn.Chance(6), nilBase = AIn.Chance(6);
  TTrail::Note("maker decoder on a base: format " + std::to_string(format) + " level " + std::to_string(level) +
               " frame " + std::to_string(pos) + (nilBlock ? " nil block" : "") + (nilBase ? " nil base" : ""));
  const ZRPtr<IZRMem> &key = gEncoded[chDelta][0].Mem;
  ZRPtr<IZRVideoDecoder> decoder;
  const TOutcome made = Expected(AIn, "CreateZRLibFrameDecoder", TExpect::Takes,
                                 [&] { decoder = CreateZRLibFrameDecoder(key, format, level); });
  if (made.Raised) return;
  // A decoder whose library handle or settings could not be had, or that lost its base picture to a failed
  // allocation, decodes nothing: the library's failures give no picture. It never gives a wrong one.
  bool spoiled = made.FailedAlloc;
  CALLFUZZ_RULE(decoder, "a maker frame gets a decoder");
  auto *own = dynamic_cast<TZRVideoDecoder *>(decoder.Get());
  const ZRPtr<IZRQVDVideoDecoder> qvd = decoder.As<IZRQVDVideoDecoder>();
  CALLFUZZ_RULE(own && qvd && decoder->GetVideoFormat() == GetZRLibVideoFormat(key) &&
                    decoder->GetScaleDown() == level && own->PixelFormat() == (format == zrpfYV12 ? zrpfYUY2 : format),
                "the maker decoder is of the frame's code, the factor and the layout asked for");
  ZRPtr<IZRImage> base;
  if (!nilBase) {
    TOwnAllocations own;
    base = DecodeZRLibFrame(key, rt0, format, level);
  }
  const TOutcome set = Expected(AIn, "SetBaseImage", TExpect::Takes, [&] { qvd->SetBaseImage(base); });
  if (set.Raised) return;
  spoiled = spoiled || set.FailedAlloc;
  ZRPtr<IZRImage> picture;
  const TOutcome r = Expected(AIn, "DecodeFrame", RefusedIf(nilBlock), [&] {
    try {
      picture = decoder->DecodeFrame(nilBlock ? nullptr : gEncoded[chDelta][pos].Mem, rt0, nullptr);
    } catch (const Exception &e) {
      if (!dynamic_cast<const EOutOfMemory *>(&e))
        CALLFUZZ_RULE(std::strcmp(e.ClassName(), "EZRVideoDecoder") == 0, std::string("the decoder raised ") + e.ClassName());
      throw;
    }
  });
  if (r.Raised) return;
  if (nilBase) {
    CALLFUZZ_RULE(!picture, "a delta frame on no base picture, its decoder never having seen the key frame, gives a picture");
    return;
  }
  if (!picture) {
    CALLFUZZ_RULE(spoiled || r.FailedAlloc, "a delta frame on its key frame's picture decodes");
    return;
  }
  CALLFUZZ_RULE(PictureHash(picture) == ModelPicture(chDelta, pos, format, level),
                "a delta frame decoded on its key frame's picture is not the picture of the chain decoded in order");
}

// A decoder kind taken away and given back, as the units do for a kind ffmpeg lacks: while it is away the kind
// has no registration and no decoders, and a frame of its code is refused with the decoders' error; back, it is
// the row it was.
void KindTakenAway(TChoices &AIn) {
  const auto table = VideoDecoderTable();
  if (table.empty()) return;
  const TZRVideoDecoderDescriptor &row = table[size_t(AIn.Pick(int(table.size())))];
  if (RegisteredVideoDecoder(row.Kind) != &row) return;
  const AVCodec *codec = avcodec_find_decoder_by_name(row.FFmpegDecoder);
  CALLFUZZ_RULE(codec, "a registered kind's ffmpeg decoder is there");
  TTrail::Note(std::string("UnregisterVideoDecoder ") + row.Name);
  UnregisterVideoDecoder(row.Kind);
  CALLFUZZ_RULE(RegisteredVideoDecoder(row.Kind) == nullptr && !CreateVideoDecoder(row.Kind, zrpfYUY2, 1),
                "a kind taken away has no registration and makes no decoders");
  if (row.VideoFormat > 0x7FFF) {
    try {
      CreateCustomFrameDecoder(NewZRMem(), row.VideoFormat, zrpfYUY2, 1);
      CALLFUZZ_RULE(false, "a frame of a kind taken away gets a decoder");
    } catch (const EZRVideoDecoder &e) {
      CALLFUZZ_RULE(std::strcmp(e.ClassName(), "EZRVideoDecoder") == 0 &&
                        e.Message() == "Invalid video format: " + std::to_string(row.VideoFormat),
                    "a frame of a kind taken away is refused by its code");
    }
  }
  RegisterVideoDecoder(row, codec);
  ZRPtr<IZRVideoDecoder> again;
  Expected(AIn, "CreateVideoDecoder", TExpect::Takes, [&] { again = CreateVideoDecoder(row.Kind, zrpfYUY2, 1); });
  CALLFUZZ_RULE(RegisteredVideoDecoder(row.Kind) == &row, "a kind given back is its row again");
  if (again) CALLFUZZ_RULE(again->GetVideoFormat() == row.VideoFormat, "a kind given back makes its decoders");
}

void CallOne(TChoices &AIn, TWorld &W) {
  const int slot = AIn.Pick(kFrames);
  ZRPtr<IZRVideoFrame> &frame = W.Frames[slot];
  switch (AIn.Byte() % 24) {
  case 0:
  case 1:
  case 2:
    Build(AIn, W, slot);
    break;
  case 3:
    TTrail::Note("release " + std::to_string(slot));
    frame = nullptr;
    break;
  case 4:
  case 5:
    if (frame) {
      const TZRPixelFormat format = Format(AIn);
      const bool rotated = AIn.Bool();
      const int kind = AIn.Pick(3);
      const int32_t level = Level(AIn);
      TTrail::Note("  format " + std::to_string(format) + " level " + std::to_string(level));
      const bool drop = AIn.Bool();
      ZRPtr<IZRImage> image;
      const TExpect expect = MustTake(W, slot, format) ? TExpect::Takes : TExpect::Either;
      const TOutcome r = OnFrame(AIn, W, slot, "GetImage", expect, [&](ZRPtr<IZRVideoFrame> &F) {
        if (kind == 0) image = F->GetImageOfFormat(format, rotated);
        else image = F->GetImage(level, format, rotated, kind == 1, drop);
      });
      if (r.Raised) break;
      CALLFUZZ_RULE(image, "a picture or a raise");
      // Asked for by format alone, the cache may answer any level it holds.
      if (kind != 0) CheckPicture(W, slot, image, format, level, rotated, "GetImage", kind == 1);
      if (kind == 0 && Sound(W, slot) && (!rotated || W.Models[slot]->Rotation == rt0)) {
        const uint64_t h = PictureHash(image);
        bool any = false;
        for (int32_t l = 1; l <= 8; l *= 2) any = any || h == ModelPicture(TChain(W.Models[slot]->Chain), W.Models[slot]->Pos, format, l);
        CALLFUZZ_RULE(any, "GetImageOfFormat: the picture is one a decoder of its own gives");
      }
      // The picture is cached now.
      ZRPtr<IZRImage> cached;
      Expected(AIn, "FindCachedImage", TExpect::Takes, [&] { cached = frame->FindCachedImage(format, rotated); });
      CALLFUZZ_RULE(cached, "a picture given is found in the cache");
    }
    break;
  case 6:
    if (frame) {
      const TZRPixelFormat format = Format(AIn);
      const bool rotated = AIn.Bool();
      const bool bySize = AIn.Bool();
      const int32_t width = AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 40);
      const int32_t height = AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 40);
      TTrail::Note("  format " + std::to_string(format) + " size " + std::to_string(width) + "x" + std::to_string(height));
      const TModel &m = *W.Models[slot];
      const bool noBytes = m.Loss || m.Chain >= chCount;
      ZRPtr<IZRImage> image;
      const TOutcome r = OnFrame(AIn, W, slot, bySize ? "GetImageForSize" : "GetImageForWidth",
                                 noBytes ? TExpect::Refuses : MustTake(W, slot, format) ? TExpect::Takes : TExpect::Either,
                                 [&](ZRPtr<IZRVideoFrame> &F) {
                                   image = bySize ? F->GetImageForSize(SIZE{width, height}, format, rotated)
                                                  : F->GetImageForWidth(width, format, rotated);
                                 });
      if (r.Raised) break;
      // The level the frame's sides and the asked size give.
      const bool turned = rotated && (m.Rotation == rt90 || m.Rotation == rt270);
      const int32_t w = turned ? kHeight : kWidth, h = turned ? kWidth : kHeight;
      int32_t level = 1;
      if (bySize) {
        level = GetScaleDownFactor(SIZE{w, h}, SIZE{width, height}, false);
      } else if (width > 0) {
        for (int32_t x = w; x / 2 >= width && level < 1 << 30; x /= 2) level *= 2;
      }
      CheckPicture(W, slot, image, format, level, rotated, bySize ? "GetImageForSize" : "GetImageForWidth");
    }
    break;
  case 7:
    if (frame) {
      const bool many = AIn.Bool();
      const TZRPixelFormat format = Format(AIn);
      const std::vector<TZRPixelFormat> formats = Formats(AIn);
      const bool rotated = AIn.Bool();
      ZRPtr<IZRImage> found;
      OnFrame(AIn, W, slot, many ? "FindCachedImageOfFormats" : "FindCachedImage", TExpect::Takes,
              [&](ZRPtr<IZRVideoFrame> &F) {
                found = many ? F->FindCachedImageOfFormats(formats, rotated) : F->FindCachedImage(format, rotated);
              });
      // The cache's answer is one of its pictures of a format asked for at the rotation asked for.
      TZRVideoFrame &f = Own(frame);
      const TZRRotationType rotation = rotated ? W.Models[slot]->Rotation : rt0;
      bool held = false;
      for (TZRPixelFormat x : many ? formats : std::vector<TZRPixelFormat>{format})
        if (x >= -1 && x <= 10)
          for (const ZRPtr<IZRImage> &image : f.Data().FImages[rotation][size_t(x + 1)]) held = held || image;
      CALLFUZZ_RULE(bool(found) == held, "the cache answers exactly when it holds a picture asked for");
      if (found) {
        CALLFUZZ_RULE(found->GetWidth() > 0, "a cached picture has pixels");
      }
    }
    break;
  case 8:
    if (frame) {
      const int form = AIn.Pick(5);
      const int32_t level = Level(AIn);
      const TZRPixelFormat format = Format(AIn);
      const std::vector<TZRPixelFormat> formats = Formats(AIn);
      const bool recursive = AIn.Bool(), decoders = AIn.Bool();
      TTrail::Note("  free form " + std::to_string(form) + " level " + std::to_string(level) + " format " +
                   std::to_string(format));
      OnFrame(AIn, W, slot, "FreeImages", TExpect::Takes, [&](ZRPtr<IZRVideoFrame> &F) {
        switch (form) {
        case 0: F->FreeImages(level, formats, recursive, decoders); break;
        case 1: F->FreeImagesOfFormat(level, format, recursive, decoders); break;
        case 2: F->FreeImagesAllLevels(formats, recursive); break;
        case 3: F->FreeImagesAllLevelsOfFormat(format, recursive); break;
        default: F->FreeReferenceImages(formats); break;
        }
      });
      // What was freed is gone at every rotation.
      TZRVideoFrame &f = Own(frame);
      const std::vector<TZRPixelFormat> gone = form == 1 || form == 3 ? std::vector<TZRPixelFormat>{format} : formats;
      if (form != 4)
        for (TZRPixelFormat x : gone)
          if (x >= -1 && x <= 10)
            for (int r = rt0; r <= rt270; ++r)
              for (int i = 0; i < ScaleLevelCount; ++i)
                if (form >= 2 || i == ScaleLevelIndex(level))
                  CALLFUZZ_RULE(!f.Data().FImages[r][size_t(x + 1)][size_t(i)], "a freed picture is gone");
    }
    break;
  case 9:
    if (frame) {
      const TZRVideoFrameFlags flags = TZRVideoFrameFlags(AIn.Pick(16));
      TZRVideoFrameFlags answer = 0;
      const TZRVideoFrameFlags before = Own(frame).Data().FFlags.load();
      OnFrame(AIn, W, slot, "AddFlags", TExpect::Takes, [&](ZRPtr<IZRVideoFrame> &F) { answer = F->AddFlags(flags); });
      W.Models[slot]->Flags |= flags;
      CALLFUZZ_RULE(answer == (before | flags) && frame->HasFlags(flags) && frame->HasFlags(before),
                    "the flags are those before and those added");
    }
    break;
  case 10:
    if (frame) {
      const int32_t size = AIn.Int();
      OnFrame(AIn, W, slot, "SetGOPSize", TExpect::Takes, [&](ZRPtr<IZRVideoFrame> &F) { F->SetGOPSize(size); });
      CALLFUZZ_RULE(Own(frame).Data().FGOPSize == size, "the group size is the one set");
    }
    break;
  case 11:
    if (frame) {
      const int32_t speed = AIn.Int();
      const double fps = AIn.Float();
      const int previous = AIn.Pick(kFrames);
      ZRPtr<IZRVideoFrame> key = AIn.Nil() ? nullptr : W.Frames[previous];
      OnFrame(AIn, W, slot, "UpdateStreamInfo", TExpect::Takes,
              [&](ZRPtr<IZRVideoFrame> &F) { F->UpdateStreamInfo(speed, fps, key); });
      TModel &m = *W.Models[slot];
      m.CurrentSpeed = m.OriginalSpeed = speed;
      m.FPS = fps;
      // A key frame takes the previous key frame, which then gives its own up (itself too, when it is that
      // frame); any other frame keeps none.
      m.HasDecodersReference = m.Key && !m.Loss && key;
      if (m.Key && !m.Loss && key) ClearDecodersReference(*W.Models[previous]);
    }
    break;
  case 12:
    if (frame) {
      const int32_t level = Level(AIn);
      ZRPtr<IZRMem> copy;
      const TModel &m = *W.Models[slot];
      // A frame without a picture has no size to halve, and nothing to decode at any level but 1.
      const TOutcome r = OnFrame(AIn, W, slot, "GetRecompressedFrame", EitherIf(m.Loss || m.Chain >= chCount),
                                 [&](ZRPtr<IZRVideoFrame> &F) { copy = F->GetRecompressedFrame(level); });
      if (r.Raised || m.Loss || m.Chain >= chCount) break;
      // The encoded frames are one 16-pixel block high: no level halves them into whole blocks, and every level
      // answers the frame itself.
      CALLFUZZ_RULE(copy.Get() == frame->GetFrame().Get(), "a frame that does not halve into blocks is its own copy");
    }
    break;
  case 13:
    if (frame) {
      const std::vector<TGUID> enabled = Detectors(AIn);
      ZRPtr<IZRData> saved;
      TZRVideoFrameMotionInfos infos = frame->GetMotionInfos();
      OnFrame(AIn, W, slot, "SaveToZRData(list)", TExpect::Takes,
              [&](ZRPtr<IZRVideoFrame> &) { saved = infos.SaveToZRData(enabled); });
      // One item per detector asked for that has a record, its first, in the order asked for.
      std::vector<int32_t> marks;
      const std::vector<TGUID> &have = W.Models[slot]->Infos;
      // A detector asked for twice is saved once, under its one name.
      for (const TGUID &d : enabled)
        if (auto it = std::find(have.begin(), have.end(), d); it != have.end())
          if (std::find(marks.begin(), marks.end(), int32_t(it - have.begin())) == marks.end())
            marks.push_back(int32_t(it - have.begin()));
      CALLFUZZ_RULE(saved && saved->GetCount() == int32_t(marks.size()), "one item per detector asked for");
      for (int32_t i = 0; i < saved->GetCount(); ++i)
        CALLFUZZ_RULE(saved->ReadZRData(i)->ReadInteger("Mark", -1) == marks[size_t(i)] &&
                          AnsiStringToGUID(saved->GetName(i)) == have[size_t(marks[size_t(i)])],
                      "the detector's first record, under its name");
    }
    break;
  case 14:
    if (frame) {
      const TZRPixelFormat format = Format(AIn);
      const int32_t index = AIn.IntIn(-1, 4);
      ZRPtr<IZRVideoDecoder> decoder;
      OnFrame(AIn, W, slot, "GetDecoder", TExpect::Takes,
              [&](ZRPtr<IZRVideoFrame> &F) { decoder = F->GetDecoder(format, index, false); });
      if (auto *own = dynamic_cast<TZRVideoDecoder *>(decoder.Get())) {
        // A decoder of the library's formats, made for the level of its slot.
        CALLFUZZ_RULE(own->GetVideoFormat() == frame->GetVideoFormat() || frame->GetReferenceFrame(),
                      "a frame's decoder decodes its format");
        CALLFUZZ_RULE(own->PixelFormat() == (format == zrpfYV12 || format == zrpfNV12 ? zrpfYUY2 : format),
                      "the library's decoder gives YUY2 for the planar codes");
        CALLFUZZ_RULE(own->GetScaleDown() == 1 << index, "a decoder is made for the level of its slot");
        CALLFUZZ_RULE(decoder.As<IZRQVDVideoDecoder>(), "the library's decoder takes a base picture");
      }
    }
    break;
  case 15: {
    // The last-reference table.
    const int which = AIn.Pick(4);
    const int32_t layer = AIn.Chance(4) ? AIn.Int() : AIn.IntIn(-1, 8);
    TTrail::Note("table " + std::to_string(which) + " layer " + std::to_string(layer));
    switch (which) {
    // A call that raises (a failed allocation) leaves the table as it was.
    case 0:
      if (!Expected(AIn, "SetReferenceFrame", TExpect::Takes, [&] { W.Table.SetReferenceFrame(frame); }).Raised &&
          frame && frame->IsReferenceFrame())
        TableSet(W, frame->GetTemporalID(), frame.Get(), W.Models[slot]);
      break;
    case 1:
      if (!Expected(AIn, "DropReferenceFrame", TExpect::Takes, [&] { W.Table.DropReferenceFrame(layer); }).Raised)
        TableSet(W, layer, nullptr, nullptr);
      break;
    case 2:
      if (!Expected(AIn, "Clear", TExpect::Takes, [&] { W.Table.Clear(); }).Raised) W.TableModel.clear();
      break;
    default:
      break;
    }
    CheckTable(W);
    break;
  }
  case 16:
    if (frame) {
      // The frame's lock is a recursive one that its own calls take too.
      TZRVideoFrame &f = Own(frame);
      f.Lock().Enter();
      const int32_t id = f.GetFrameID();
      f.Lock().Leave();
      CALLFUZZ_RULE(id == f.Data().FFrameID, "the data is what the getters answer");
    }
    break;
  case 17: {
    // The library's encoders: made, fed pictures of the program's pattern, and read back by a decoder.
    const int which = AIn.Pick(4);
    if (which == 0 || !W.Encoder) {
      static constexpr TZRVideoFormat kFormats[] = {vfZRLibQVD, 1, vfZRLibJPEG, 2, -1};
      const TZRVideoFormat format = AIn.PickOf(kFormats);
      const bool still = format == vfZRLibJPEG && AIn.Bool();
      TTrail::Note("encoder " + std::to_string(format));
      const int32_t width = AIn.Bool() ? kWidth : 0, height = AIn.Bool() ? kHeight : 0, quality = AIn.IntIn(-1, 101);
      const bool nilConfig = AIn.Nil();
      ZRPtr<IZRVideoEncoder> made;
      const TOutcome r = Expected(AIn, "CreateVideoEncoder", TExpect::Takes, [&] {
        made = still ? CreateStillImageEncoder(width, height, quality)
                     : CreateVideoEncoder(format, nilConfig ? nullptr : NewZRData());
      });
      if (r.Raised) break;
      CALLFUZZ_RULE(made && made->GetVideoFormat() == format, "an encoder of the format asked for");
      W.Encoder = made;
      W.EncoderFormat = format;
      W.EncoderStored = false;
      // An encoder whose library handle or settings could not be had, or that was given a quality outside
      // 1..100, encodes nothing.
      W.EncoderSpoiled = r.FailedAlloc || (still && (quality < 1 || quality > 100));
      break;
    }
    const bool wanted = AIn.Bool();
    const bool nil = AIn.Nil();
    const int seed = AIn.Pick(8);
    TZRVideoEncodeFrameResult result;
    const TOutcome r = Expected(AIn, "EncodeFrame", TExpect::Takes, [&] {
      result = W.Encoder->EncodeFrame(nil ? nullptr : Pattern(seed), 0, wanted ? frReferencedFrame : frUnreferencedFrame);
    });
    if (r.Raised) break;
    auto *own = dynamic_cast<TZRVideoEncoder *>(W.Encoder.Get());
    CALLFUZZ_RULE(result.CompressedFrame && result.ToStore == wanted, "a frame, marked to store when a reference was wanted");
    // A reference only when one was wanted and none stored since.
    if (result.FrameReference == frReferencedFrame)
      CALLFUZZ_RULE(wanted && !W.EncoderStored, "a reference frame only for the first one wanted");
    if (result.FrameReference == frReferencedFrame) W.EncoderStored = true;
    CALLFUZZ_RULE(own->LastReferenceFrameStored() == W.EncoderStored, "the encoder knows it stored a reference");
    const bool known = W.EncoderFormat == vfZRLibQVD || W.EncoderFormat == 1 || W.EncoderFormat == vfZRLibJPEG;
    if (nil || !known) {
      CALLFUZZ_RULE(result.CompressedFrame->GetSize() == 0, "no picture or an unknown format gives no frame");
      break;
    }
    if (result.FrameType != 0 || ((r.FailedAlloc || W.EncoderSpoiled) && result.CompressedFrame->GetSize() == 0)) break;
    // A key frame reads back as a picture of the pattern's size.
    CALLFUZZ_RULE(GetZRLibVideoFormat(result.CompressedFrame) == W.EncoderFormat, "the frame is of the encoder's format");
    ZRPtr<IZRImage> back;
    Expected(AIn, "DecodeZRLibFrame", TExpect::Either, [&] { back = DecodeZRLibFrame(result.CompressedFrame, rt0, zrpfYUY2, 1); });
    if (back) CALLFUZZ_RULE(back->GetWidth() == kWidth && back->GetHeight() == kHeight, "an encoded key frame decodes at its size");
    break;
  }
  case 18: {
    // A picture recompressed as a still frame of its own size.
    const int seed = AIn.Pick(8);
    const int32_t quality = AIn.IntIn(0, 100);
    const bool nil = AIn.Nil();
    TTrail::Note("  quality " + std::to_string(quality));
    ZRPtr<IZRMem> still;
    const TOutcome r = Expected(AIn, "RecompressImage", TExpect::Takes,
                                [&] { still = RecompressImage(nil ? nullptr : Pattern(seed), quality); });
    if (r.Raised) break;
    CALLFUZZ_RULE(still, "a block");
    if (nil) {
      CALLFUZZ_RULE(still->GetSize() == 0, "no picture gives an empty block");
    } else if (still->GetSize() > 0 || (!r.FailedAlloc && quality >= 1 && quality <= 100)) {
      // A quality the encoder does not take, or a failed allocation inside it, leaves the block empty.
      CALLFUZZ_RULE(GetZRLibVideoFormat(still) == vfZRLibJPEG && GetZRLibFrameSize(still).cx == kWidth &&
                        GetZRLibFrameSize(still).cy == kHeight,
                    "a still frame of the picture's size");
    }
    break;
  }
  case 19: {
    // The decoder kinds: each row of the table is the kind's registration, and its decoders say what they are.
    const auto table = VideoDecoderTable();
    if (table.empty()) break;
    const TZRVideoDecoderDescriptor &row = table[size_t(AIn.Pick(int(table.size())))];
    CALLFUZZ_RULE(RegisteredVideoDecoder(row.Kind) == &row, "the table's row is the kind's registration");
    const TZRPixelFormat format = Format(AIn);
    const int32_t scale = AIn.IntIn(0, 9);
    TTrail::Note(std::string("decoder ") + row.Name + " format " + std::to_string(format) + " scale " + std::to_string(scale));
    ZRPtr<IZRVideoDecoder> decoder;
    const TOutcome r = Expected(AIn, "Create decoder", TExpect::Either, [&] {
      switch (row.Kind) {
      case dkMPEG4: decoder = CreateMPEG4Decoder(format, scale); break;
      case dkH264: decoder = CreateH264Decoder(format, scale); break;
      case dkMPEG2: decoder = CreateMPEG2Decoder(format, scale); break;
      case dkH264Deinterlaced: decoder = CreateH264DeinterlacedDecoder(format, scale); break;
      case dkHEVC: decoder = CreateHEVCDecoder(format, scale); break;
      case dkHEVCDeinterlaced: decoder = CreateHEVCDeinterlacedDecoder(format, scale); break;
      case dkMJPEG: decoder = CreateMJPEGDecoder(format, scale); break;
      case dkVelmoraH264: decoder = CreateVelmoraH264Decoder(format, scale); break;
      default: decoder = CreateVideoDecoder(row.Kind, format, scale); break;
      }
    });
    if (r.Raised || !decoder) break;
    CALLFUZZ_RULE(decoder->GetVideoFormat() == row.VideoFormat, "a decoder of the kind's code");
    if (auto *av = dynamic_cast<TZRAVCodecVideoDecoder *>(decoder.Get())) {
      const int32_t clamped = std::clamp(scale, 1, 8);
      CALLFUZZ_RULE(av->GetScaleDown() == clamped && av->PixelFormat() == format, "the factor and code asked for");
      const TZRAVCodecDeinterlaceMode mode = HasFlag(row.Flags, TZRVideoDecoderFlags::DeinterlaceAll)      ? dmEnable
                                             : HasFlag(row.Flags, TZRVideoDecoderFlags::DeinterlaceMarked) ? dmAuto
                                                                                                           : dmDisable;
      CALLFUZZ_RULE(av->DeinterlaceMode() == mode, "the row's deinterlacing");
      CALLFUZZ_RULE(av->HasContext() && av->ContextOpenCount() == 1, "a decoder opens its codec once");
      // Both axes take the factor; the decoder of separately coded fields takes half of it down its height.
      const bool fields = dynamic_cast<TZRVelmoraH264VideoDecoder *>(av) != nullptr;
      const auto down = [fields](int32_t AAsked, int32_t AClamped) {
        return fields && AAsked > 1 ? std::max(AClamped / 2, 1) : AClamped;
      };
      CALLFUZZ_RULE(av->ScaleDownX() == clamped && av->ScaleDownY() == down(scale, clamped), "both axes take the factor");
      // Nothing decoded yet: no hardware chosen or refused, no filter built, one or more threads.
      CALLFUZZ_RULE(!av->ForceSWMode() && av->HWDeviceType() == AV_HWDEVICE_TYPE_NONE && av->DecodeThreadCount() >= 1,
                    "a new decoder decodes in software and has chosen nothing");
      const TZRAVFilterGraph &graph = av->FilterGraph();
      CALLFUZZ_RULE(!graph.HasGraph() && !graph.InitFailed() && graph.FilterNames().empty() &&
                        graph.CurrentConfig().IsEmpty() &&
                        graph.BuildConfig().Deinterlace == (mode == dmEnable) &&
                        graph.NeedToProcess() == (mode == dmEnable),
                    "a new decoder's filters: deinterlacing where its row deinterlaces every frame, none built");
      CALLFUZZ_RULE(decoder.As<IZRVideoDecoder>() && !decoder.As<IZRQVDVideoDecoder>(),
                    "an ffmpeg decoder takes no base picture");
      const int32_t again = AIn.Int();
      const int32_t expected = std::clamp(again, 1, 8);
      CALLFUZZ_RULE(av->SetScaleDown(again) == expected && av->GetScaleDown() == expected &&
                        av->ScaleDownX() == expected && av->ScaleDownY() == down(again, expected),
                    "a new factor is clamped into both axes");
    }
    break;
  }
  case 20:
    if (AIn.Bool()) MakerDecoderOnBase(AIn);
    else KindTakenAway(AIn);
    break;
  default:
    // Reads of every answer: the rules after the call cover them.
    if (frame) OnFrame(AIn, W, slot, "answers", TExpect::Takes, [&](ZRPtr<IZRVideoFrame> &) { CheckFields(W, slot); });
    break;
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  av_log_set_level(AV_LOG_QUIET);
  RegisterRuntimeUnits();
  RegisterVideoUnits();
  // ffmpeg's decoders and the image library do not survive a failed malloc.
  OnlyNewMayFail();
  EncodeChains();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TChoices in(AData, ASize);
  TTrail::Clear();
  ResetBudget();
  // Each input has a pool of its own: once its frames are gone, every frame it made is back in it.
  ZRPtr<IZRVideoFramePool> pool(new TZRVideoFramePool(GetDefaultZRHeap(), 64));
  int32_t made = 0;
  {
    TWorld world;
    world.Pool = pool;
    for (int calls = 0; calls < 40 && in.More(); ++calls) {
      CallOne(in, world);
      for (int i = 0; i < kFrames; ++i) CheckFields(world, i);
    }
    made = world.Made;
  }
  CALLFUZZ_RULE(dynamic_cast<TZRInterfacePool *>(pool.Get())->IdleCount() == made,
                "every frame an input made is back in its pool once the input's frames are gone");
  pool->Shutdown();
  return 0;
}
