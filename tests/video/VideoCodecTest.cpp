/*
 * Checks how a compressed video frame finds its decoder and what picture comes out, from raw
 * header bytes up to samples compared with the source. Helpers build two frame layouts by hand, a
 * 16-byte header starting with "FRM" and a 112-byte header marked "ZR6F"; other frames come from
 * the encoder. The selection tests fill the shared decoder registry with recording fakes, or empty
 * it, and register the library's decoders again in TearDown because later tests use the same
 * registry. The remaining tests encode and decode for real, where the frames of a chain have to be
 * decoded in order or resumed from a base picture.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include "tests/video/VideoTestUtil.h"
#include "video/ZRVideoCodec.h"
#include "video/ZRVideoUnits.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace video_codec_test {
using namespace videotest;

namespace {

// The bytes are copied into the block, so a test may pass a temporary vector or go on changing its
// own one afterwards.
ZRPtr<IZRMem> MemOf(const Bytes &ABytes) {
  ZRPtr<IZRMem> mem = NewZRMem();
  CopyToZRMem(mem, ABytes.data(), int32_t(ABytes.size()));
  return mem;
}

// Copies the block out by its own size, so two blocks can be compared by content wherever their
// memory lies.
Bytes BytesOf(const ZRPtr<IZRMem> &AMem) {
  const auto *p = static_cast<const uint8_t *>(AMem->GetMemory());
  return Bytes(p, p + AMem->GetSize());
}

// Writes the value least significant byte first: 0x8002 becomes 02 80 00 00. The vector is not
// grown, so the four bytes from AAt on must already exist.
void Put32(Bytes &ABytes, size_t AAt, uint32_t AValue) {
  for (int i = 0; i < 4; ++i) ABytes[AAt + size_t(i)] = uint8_t(AValue >> (8 * i));
}

// Lays out the 16-byte custom header: letters at 0, version at 3, code at 4 in four bytes, width
// at 8 and height at 10 in two bytes each, low byte first. A width of 704 (0x02C0) is stored as C0
// 02. Bytes 12 to 15 and the payload keep the filler 0xAB, so no test may depend on them.
Bytes CustomFrame(uint8_t AVersion, int32_t ACode, uint16_t AWidth, uint16_t AHeight, size_t APayload) {
  Bytes b(16 + APayload, 0xAB);
  memcpy(b.data(), "FRM", 3);
  b[3] = AVersion;
  Put32(b, 4, uint32_t(ACode));
  b[8] = uint8_t(AWidth);
  b[9] = uint8_t(AWidth >> 8);
  b[10] = uint8_t(AHeight);
  b[11] = uint8_t(AHeight >> 8);
  return b;
}

// A maker frame of one layer around an arbitrary payload (the shape of formats 5 and 6).
Bytes MakerFrame(uint16_t ACode, uint32_t AWidth, uint32_t AHeight, const Bytes &APayload, uint8_t AType = 0) {
  // The header is zeroed first, so each field not set below reads as 0; the payload is appended
  // after byte 111.
  Bytes b(112, 0);
  Put32(b, 0, 2);
  memcpy(b.data() + 4, "ZR6F", 4);
  Put32(b, 8, 112);
  // The payload size stands here and again at 32, as the size of the first layer. With a single
  // layer the two are equal.
  Put32(b, 12, uint32_t(APayload.size()));
  Put32(b, 16, AWidth);
  Put32(b, 20, AHeight);
  b[24] = uint8_t(ACode);
  b[25] = uint8_t(ACode >> 8);
  b[26] = AType;
  b[28] = 1; // layers of the frame
  b[29] = 1; // layers present
  Put32(b, 32, uint32_t(APayload.size()));
  // The checksum covers the payload alone, so it can be written before the payload is appended.
  // The inner call with a null buffer yields Adler-32's starting value, 1.
  Put32(b, 48, uint32_t(adler32(adler32(0, nullptr, 0), APayload.data(), uInt(APayload.size()))));
  b.insert(b.end(), APayload.begin(), APayload.end());
  return b;
}

// Settings are passed by name. The default GOPSize of 25 is longer than the frame runs encoded
// here, so their later frames fall within the first group.
ZRPtr<IZRData> EncoderConfig(int32_t ALayers, int32_t AGOP = 25) {
  ZRPtr<IZRData> config = NewZRData();
  config->WriteInteger("Layers", ALayers);
  config->WriteInteger("GOPSize", AGOP);
  return config;
}

// Makes a new encoder for each call, so the frame never depends on an earlier picture and can be
// decoded by itself. Tests that need a chain keep one encoder and call EncodeFrame on it
// repeatedly.
ZRPtr<IZRMem> Encode(int32_t AFormat, const ZRPtr<IZRImage> &AImage, int32_t ALayers = 1) {
  return CreateVideoEncoder(AFormat, EncoderConfig(ALayers))->EncodeFrame(AImage, 0, frReferencedFrame).CompressedFrame;
}

// ---- A stand-in for the ffmpeg decoders, registered per test ------------------------------------------------

struct FakeCall {
  TZRVideoDecoderKind Kind;
  int32_t PixelFormat, ScaleDown;
};

// Records what the code under test hands to a decoder (kind, adapter, memory block) and decodes
// nothing. Tests reach it through Fake() when the selection returns it directly, or through Last
// when another decoder holds it inside.
class TFakeDecoder : public TInterfacedObject, public virtual IZRVideoDecoder {
public:
  TFakeDecoder(TZRVideoDecoderKind AKind, int32_t APixelFormat, int32_t AScaleDown)
      : Kind(AKind), FScaleDown(AScaleDown) {
    // Each new fake takes this place, so a test must read Last before anything makes another
    // decoder.
    Last = this;
  }
  ~TFakeDecoder() override {
    // An older fake may die after a newer one was made; without the test it would clear the
    // pointer to the one still living.
    if (Last == this) Last = nullptr;
  }
  // The latest fake made (while it lives).
  static inline TFakeDecoder *Last = nullptr;
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRVideoDecoder)
  TZRVideoFormat GetVideoFormat() override { return 0; }
  int32_t GetScaleDown() override { return FScaleDown; }
  void SetTargetDirectXAdapter(int32_t AAdapter) override { Adapter = AAdapter; }
  // Holds a reference to the block, so the test can examine it after the call. The fixed 2x2
  // picture merely tells the caller that decoding succeeded; its content has no meaning.
  ZRPtr<IZRImage> DecodeFrame(const ZRPtr<IZRMem> &Mem, TZRRotationType, PZRAcquirePerformance) override {
    Received = Mem;
    return CreateImageBySizeInPixels(zrpfYUY2, 2, 2);
  }
  TZRVideoDecoderKind Kind;
  // Stays -1 until SetTargetDirectXAdapter is called, so a forwarded adapter number can be told
  // from a call that never arrived.
  int32_t Adapter = -1;
  ZRPtr<IZRMem> Received;

private:
  int32_t FScaleDown;
};

// Has the signature of a descriptor's Make function. The codec is ignored, which is why the
// fixture can register its rows with a null one, and the descriptor's kind goes into the fake for
// the tests to compare.
ZRPtr<IZRVideoDecoder> MakeFake(const TZRVideoDecoderDescriptor &ADescriptor, const AVCodec *, int32_t APixelFormat,
                                 int32_t AScaleDown) {
  return MakeZR<IZRVideoDecoder, TFakeDecoder>(ADescriptor.Kind, APixelFormat, AScaleDown);
}

// Gives null for a null decoder and for one of another class, so asserting the result also proves
// that the registry's fake was chosen.
TFakeDecoder *Fake(const ZRPtr<IZRVideoDecoder> &ADecoder) { return dynamic_cast<TFakeDecoder *>(ADecoder.Get()); }

// The library's decoder table, every row making fakes.
const std::vector<TZRVideoDecoderDescriptor> &FakeRows() {
  // Built once, on first use. The rows are copies, so replacing Make leaves the library's own
  // table as it was, and the other descriptor fields stay real.
  static const std::vector<TZRVideoDecoderDescriptor> rows = [] {
    std::vector<TZRVideoDecoderDescriptor> r(VideoDecoderTable().begin(), VideoDecoderTable().end());
    for (TZRVideoDecoderDescriptor &row : r) row.Make = &MakeFake;
    return r;
  }();
  return rows;
}

// Registers a fake for each row of the decoder table, so selection can be tested by kind without a
// codec. TearDown is needed because the registry outlives the test.
class WithFactories : public ::testing::Test {
protected:
  void SetUp() override {
    for (const TZRVideoDecoderDescriptor &row : FakeRows()) RegisterVideoDecoder(row, nullptr);
  }
  void TearDown() override { RegisterVideoDecoders(); }
};

// Empties the registry kind by kind, from 0 to dkCount - 1, to show what selection does when a
// known format has no decoder installed.
class WithoutDecoders : public ::testing::Test {
protected:
  void SetUp() override {
    for (int k = 0; k < dkCount; ++k) UnregisterVideoDecoder(TZRVideoDecoderKind(k));
  }
  void TearDown() override { RegisterVideoDecoders(); }
};

// ---- Frame shapes --------------------------------------------------------------------------------------------

TEST(FrameHeader, ParsesOnlyValidHeaders) {
  // Each row changes one aspect of a good frame, so a wrong answer points to the rule concerned.
  // One payload byte is enough, while a bare 16-byte header is refused.
  struct Case {
    const char *Name;
    Bytes Frame;
    bool Valid;
  } cases[] = {
      {"valid", CustomFrame(1, 0x8002, 704, 576, 1), true},
      {"header only", CustomFrame(1, 0x8002, 704, 576, 0), false},
      {"version 2", CustomFrame(2, 0x8002, 704, 576, 8), false},
      {"code $7FFF", CustomFrame(1, 0x7FFF, 704, 576, 8), false},
      {"negative code", CustomFrame(1, -5, 704, 576, 8), false},
      // A side of 0 announces no size; no decoder makes a side above 16384.
      {"width 0", CustomFrame(1, 0x8002, 0, 576, 8), true},
      {"height 0", CustomFrame(1, 0x8002, 704, 0, 8), true},
      {"no size", CustomFrame(1, 0x8002, 0, 0, 8), true},
      {"width 16385", CustomFrame(1, 0x8002, 16385, 576, 8), false},
      {"height 16385", CustomFrame(1, 0x8002, 704, 16385, 8), false},
      {"largest UInt16", CustomFrame(1, 0x8002, 65535, 65535, 8), false},
      {"largest", CustomFrame(1, 0x8009, 16384, 16384, 8), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes &frame = c.Frame;
    ZRPtr<IZRMem> mem = MemOf(frame);
    int32_t code = 0, w = 0, h = 0;
    // Starts as a real block, so the null expected after a refusal proves that the parser cleared
    // it and did not just leave it alone.
    ZRPtr<IZRMem> payload = NewZRMem();
    EXPECT_EQ(ParseCustomFrameHeader(mem, code, w, h, payload), c.Valid);
    if (!c.Valid) {
      EXPECT_EQ(payload, nullptr);
      continue;
    }
    // Two bytes suffice here because the codes of the valid rows fit in 16 bits; the parser itself
    // returns 32.
    EXPECT_EQ(code, int32_t(frame[4] | frame[5] << 8));
    EXPECT_EQ(w, frame[8] | frame[9] << 8);
    EXPECT_EQ(h, frame[10] | frame[11] << 8);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->GetSize(), mem->GetSize() - 16);
    // The payload points into the frame's own memory, 16 bytes in, so changing the frame's bytes
    // would change the payload too.
    EXPECT_EQ(payload->GetMemory(), static_cast<uint8_t *>(mem->GetMemory()) + 16) << "a view, not a copy";
  }
  ZRPtr<IZRMem> payload;
  int32_t code = 0, w = 0, h = 0;
  EXPECT_FALSE(ParseCustomFrameHeader(nullptr, code, w, h, payload));
  Bytes letters = CustomFrame(1, 0x8002, 8, 8, 4);
  letters[2] = 'X';
  EXPECT_FALSE(ParseCustomFrameHeader(MemOf(letters), code, w, h, payload));
}

TEST(FrameHeader, WrappedJPEGTest) {
  // The smallest block accepted: 112 bytes with the header size at 8 and format 3 at 24. The
  // letters at 4 stay zero, so the test for a wrapped JPEG does not ask for them. Each variant
  // below alters one thing: a first number of 2 is accepted and 3 refused, as are a header size of
  // 113, format 4, and a block of 111 bytes.
  Bytes wrapper(112, 0);
  Put32(wrapper, 8, 112);
  wrapper[24] = 3;
  EXPECT_TRUE(IsWrappedJPEG(MemOf(wrapper)));
  Bytes v2 = wrapper;
  Put32(v2, 0, 2);
  EXPECT_TRUE(IsWrappedJPEG(MemOf(v2)));
  Bytes v3 = wrapper;
  Put32(v3, 0, 3);
  EXPECT_FALSE(IsWrappedJPEG(MemOf(v3)));
  Bytes size = wrapper;
  Put32(size, 8, 113);
  EXPECT_FALSE(IsWrappedJPEG(MemOf(size)));
  Bytes code = wrapper;
  code[24] = 4;
  EXPECT_FALSE(IsWrappedJPEG(MemOf(code)));
  EXPECT_FALSE(IsWrappedJPEG(MemOf(Bytes(wrapper.begin(), wrapper.end() - 1))));
  EXPECT_FALSE(IsWrappedJPEG(nullptr));
}

// ---- Decoder selection ---------------------------------------------------------------------------------------

TEST_F(WithFactories, CustomCodesChooseTheirDecoders) {
  // Pairs each custom code with its kind. The codes run from 0x8000 to 0x8009 with a gap at
  // 0x8005, which is checked below along with 0x800A, the first code past the end.
  const std::pair<TZRVideoFormat, TZRVideoDecoderKind> table[] = {
      {0x8000, dkBoschSplit}, {0x8001, dkMPEG4}, {0x8002, dkH264},           {0x8003, dkVelmoraH264},
      {0x8004, dkBosch},      {0x8006, dkMPEG2}, {0x8007, dkH264Deinterlaced}, {0x8008, dkHEVC},
      {0x8009, dkHEVCDeinterlaced}};
  for (const auto &[code, kind] : table) {
    ZRPtr<IZRVideoDecoder> decoder = CreateCustomFrameDecoder(nullptr, code, 4, 3);
    ASSERT_TRUE(Fake(decoder)) << code;
    EXPECT_EQ(Fake(decoder)->Kind, kind) << code;
    // The scale factor must pass through the selection unchanged; 3 cannot be mistaken for the
    // usual 1.
    EXPECT_EQ(decoder->GetScaleDown(), 3);
  }
  // The message gives the code in decimal: 0x8005 is 32773.
  EXPECT_EQ(RaisedMessage([] { CreateCustomFrameDecoder(nullptr, 0x8005, 4, 1); }), "Invalid video format: 32773");
  EXPECT_EQ(RaisedMessage([] { CreateCustomFrameDecoder(nullptr, 0x800A, 4, 1); }), "Invalid video format: 32778");
  EXPECT_EQ(RaisedMessage([] { CreateCustomFrameDecoder(nullptr, 7, 4, 1); }), "Invalid video format: 7");
  for (TZRVideoFormat code : {INT32_MIN, -1, 0, 0x7FFF, INT32_MAX})
    EXPECT_EQ(RaisedMessage([&] { CreateCustomFrameDecoder(nullptr, code, 4, 1); }),
              "Invalid video format: " + std::to_string(code));
  // The Motion-JPEG kind reports code 3, which is no custom code.
  EXPECT_EQ(RaisedMessage([] { CreateCustomFrameDecoder(nullptr, 3, 4, 1); }), "Invalid video format: 3");
}

TEST_F(WithoutDecoders, UninstalledKindsFailTheSelection) {
  try {
    CreateCustomFrameDecoder(nullptr, 0x8002, 4, 1);
    FAIL();
  } catch (const EZRVideoDecoder &e) {
    // A known code without an installed decoder raises the same message as an unknown code (0x8002
    // is 32770), so a caller cannot tell the two apart by the text.
    EXPECT_EQ(e.Message(), "Invalid video format: 32770");
  }
  // Asking by kind returns null where asking by custom code raises, so callers of this function
  // have to test the result.
  EXPECT_EQ(CreateVideoDecoder(dkMJPEG, 4, 1), nullptr);
  EXPECT_EQ(RegisteredVideoDecoder(dkH264), nullptr);
  // Format 5 needs a registered decoder inside the maker's wrapper, so with none installed
  // creation fails before any frame is decoded.
  EXPECT_EQ(RaisedMessage([] { CreateZRLibFrameDecoder(MemOf(MakerFrame(5, 16, 16, Bytes(20, 1))), 4, 1); }),
            "Invalid video format: 5");
}

TEST_F(WithFactories, FramesGoToTheirDecodersInOrder) {
  const ZRPtr<IZRImage> picture = PatternImage(zrpfYUY2, 32, 16);
  // A custom frame: its parsed code decides.
  ZRPtr<IZRMem> custom = MemOf(CustomFrame(1, 0x8008, 32, 16, 40));
  // Starts at -1 so that the code used for the selection must have come from the parser.
  int32_t code = -1, w = 0, h = 0;
  ZRPtr<IZRMem> payload;
  ASSERT_TRUE(ParseCustomFrameHeader(custom, code, w, h, payload));
  EXPECT_EQ(Fake(CreateFrameDecoder(custom, code, payload, 4, 1))->Kind, dkHEVC);
  // A still is a wrapped JPEG and goes to the Motion-JPEG decoder.
  ZRPtr<IZRMem> still = RecompressImage(picture, 85);
  ASSERT_TRUE(IsWrappedJPEG(still));
  EXPECT_EQ(Fake(CreateFrameDecoder(still, GetZRLibVideoFormat(still), nullptr, 4, 1))->Kind, dkMJPEG);
  // Everything else is the maker decoder's.
  ZRPtr<IZRMem> layered = Encode(1, picture);
  // With no custom payload, the format read from the frame itself is passed on, and format 1 leads
  // to the maker's own decoder even though fakes are registered.
  ZRPtr<IZRVideoDecoder> decoder = CreateFrameDecoder(layered, GetZRLibVideoFormat(layered), nullptr, 4, 1);
  ASSERT_TRUE(dynamic_cast<TZRVideoDecoder *>(decoder.Get()));
  EXPECT_EQ(decoder->GetVideoFormat(), 1);
  EXPECT_TRUE(decoder.As<IZRQVDVideoDecoder>());
  // An empty block raises, unlike the junk below, which gets a decoder that returns no picture.
  EXPECT_EQ(RaisedMessage([] { CreateZRLibFrameDecoder(NewZRMem(), 4, 1); }), "DecodeImage: Invalid frame");
  // A header of another version is no custom frame: the block goes on to the JPEG and maker tests, and the
  // maker decoder finds no frame in it.
  ZRPtr<IZRMem> version2 = MemOf(CustomFrame(2, 0x8002, 32, 16, 40));
  // The payload still holds the view from the first frame; the failed parse clears it.
  ASSERT_FALSE(ParseCustomFrameHeader(version2, code, w, h, payload));
  ZRPtr<IZRVideoDecoder> maker = CreateFrameDecoder(version2, -1, nullptr, 4, 1);
  ASSERT_TRUE(dynamic_cast<TZRVideoDecoder *>(maker.Get()));
  EXPECT_EQ(maker->GetVideoFormat(), -1);
  // A decoder made for format -1 can be used without raising: each undecodable frame just gives
  // null.
  EXPECT_EQ(maker->DecodeFrame(version2, rt0, nullptr), nullptr);
}

TEST_F(WithoutDecoders, MotionJPEGNeedsItsKind) {
  // Making a still goes through the encoder, so it works with the decoder registry empty.
  ZRPtr<IZRMem> still = RecompressImage(PatternImage(zrpfYUY2, 16, 16), 85);
  // The result is null and not an exception, so whoever calls this for a still must check it.
  EXPECT_EQ(CreateFrameDecoder(still, 3, nullptr, 4, 1), nullptr);
}

// Formats 5 and 6 wrap an ordinary video stream in the 112-byte header. The wrapper decoder checks
// the frame's format, passes the payload to an inner decoder from the registry, and forwards the
// adapter to it.
TEST_F(WithFactories, MakerMPEGFramesAreUnwrapped) {
  const Bytes data(37, 0x5C);
  ZRPtr<IZRMem> frame = MemOf(MakerFrame(5, 64, 48, data));
  ZRPtr<IZRVideoDecoder> decoder = CreateZRLibFrameDecoder(frame, 2, 2);
  ASSERT_TRUE(dynamic_cast<TZRKorvaneMPEGVideoDecoder *>(decoder.Get()));
  EXPECT_EQ(decoder->GetVideoFormat(), 5);
  EXPECT_EQ(decoder->GetScaleDown(), 2);
  ASSERT_TRUE(decoder->DecodeFrame(frame, rt0, nullptr));

  // The inner decoder sees the payload itself, as a view of the frame.
  ZRPtr<IZRMem> h264 = MemOf(MakerFrame(6, 64, 48, data));
  ZRPtr<IZRVideoDecoder> second = CreateZRLibFrameDecoder(h264, 2, 1);
  // The inner decoder is not reachable through the wrapper, so it is picked up here as the newest
  // fake. The fake inside the first wrapper is still alive, so the order of the two creations
  // matters.
  TFakeDecoder *inner = TFakeDecoder::Last;
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->Kind, dkH264);
  second->SetTargetDirectXAdapter(1);
  EXPECT_EQ(inner->Adapter, 1);
  ASSERT_TRUE(second->DecodeFrame(h264, rt90, nullptr));
  ASSERT_TRUE(inner->Received);
  // Same address as the frame's memory plus the 112 header bytes, which proves that the payload
  // was not copied.
  EXPECT_EQ(inner->Received->GetMemory(), static_cast<uint8_t *>(h264->GetMemory()) + 112);
  EXPECT_EQ(BytesOf(inner->Received), data);
  // The format is compared at each call, not just at creation: this decoder was made for 5 and
  // refuses a frame of 6. Junk reads as format -1 and is refused in the same way.
  EXPECT_EQ(RaisedMessage([&] { decoder->DecodeFrame(h264, rt0, nullptr); }), "Invalid video format: 6");
  EXPECT_EQ(RaisedMessage([&] { decoder->DecodeFrame(MemOf(Bytes(200, 1)), rt0, nullptr); }),
            "Invalid video format: -1");
  EXPECT_EQ(RaisedMessage([&] { decoder->DecodeFrame(nullptr, rt0, nullptr); }), "DecodeImage: No image decoded");
  // Format 1 is a real maker format but has no wrapped stream, so the constructor itself raises.
  auto otherCode = [] { MakeZR<IZRVideoDecoder, TZRKorvaneMPEGVideoDecoder>(1, 4, 1); };
  EXPECT_EQ(RaisedMessage(otherCode),
            "Invalid video format: 1");
}

// ---- The maker's decoder -------------------------------------------------------------------------------------

Bytes Luma(const ZRPtr<IZRImage> &AImage) {
  // YUY2 stores two pixels in four bytes as Y0 U Y1 V, so the luma of column c is at byte 2 * c.
  // Pictures in another layout would give wrong samples here.
  Bytes y;
  for (int r = 0; r < AImage->GetHeight(); ++r)
    for (int c = 0; c < AImage->GetWidth(); ++c) y.push_back(static_cast<uint8_t *>(AImage->GetPtrOfPixelRow(r))[2 * c]);
  return y;
}

// Every AFactor-th luma sample of every AFactor-th row.
Bytes SampledLuma(const ZRPtr<IZRImage> &AImage, int AFactor) {
  // For a factor of 2, output row 1, column 3 comes from source row 2, byte 2 * 3 * 2 = 12, which
  // is pixel 6. Sides that do not divide evenly lose the remainder.
  Bytes y;
  for (int r = 0; r < AImage->GetHeight() / AFactor; ++r)
    for (int c = 0; c < AImage->GetWidth() / AFactor; ++c)
      y.push_back(static_cast<uint8_t *>(AImage->GetPtrOfPixelRow(r * AFactor))[2 * c * AFactor]);
  return y;
}

// The U and V of every sample of a YUY2 picture, or of every AFactor-th sample of every AFactor-th row.
Bytes Chroma(const ZRPtr<IZRImage> &AImage, int AFactor = 1) {
  // Each pair of pixels shares one U and one V, so there are half as many pairs as columns,
  // rounded up: 3 columns give 2 pairs. With a factor of 8, pair 3 is read at byte 4 * 3 * 8 = 96,
  // which is pair 24 of the source.
  Bytes uv;
  for (int r = 0; r < AImage->GetHeight() / AFactor; ++r)
    for (int k = 0; k < (AImage->GetWidth() / AFactor + 1) / 2; ++k) {
      const uint8_t *s = static_cast<uint8_t *>(AImage->GetPtrOfPixelRow(r * AFactor)) + 4 * k * AFactor;
      uv.push_back(s[1]);
      uv.push_back(s[3]);
    }
  return uv;
}

TEST(MakerDecoder, DecodesLosslesslyInYUY2) {
  ZRPtr<IZRImage> source = PatternImage(zrpfYUY2, 64, 32, 11);
  ZRPtr<IZRMem> frame = Encode(1, source);
  // Asked for planar or NV12 pictures, the decoder delivers YUY2.
  for (TZRPixelFormat asked : {4, 8, 9}) {
    ZRPtr<IZRVideoDecoder> decoder = CreateZRLibFrameDecoder(frame, asked, 1);
    // The decoder replaces the requested format when it is created, so a caller should look at the
    // picture's format and not rely on the one it asked for.
    EXPECT_EQ(dynamic_cast<TZRVideoDecoder *>(decoder.Get())->PixelFormat(), 4);
    ZRPtr<IZRImage> picture = decoder->DecodeFrame(frame, rt0, nullptr);
    ASSERT_TRUE(picture) << asked;
    EXPECT_EQ(picture->GetPixelFormat(), 4);
    EXPECT_EQ(PackedPlanes(picture), PackedPlanes(source));
  }
  // The scale reaches the library through the serialised settings.
  ZRPtr<IZRImage> half = DecodeZRLibFrame(frame, rt0, 4, 2);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->GetWidth(), 32);
  // Scaling by 2 keeps every second sample of every second row without averaging, so the result
  // can be compared exactly.
  EXPECT_EQ(Luma(half), SampledLuma(source, 2));
}

TEST(MakerDecoder, ScaleFactorsAtTheBoundaries) {
  // Factors below 1 divide nothing; large ones leave one pixel; one beyond the library's largest side gives no
  // picture (the decoder's settings are refused), and nothing raises.
  ZRPtr<IZRImage> source = PatternImage(zrpfYUY2, 64, 32, 14);
  ZRPtr<IZRMem> frame = Encode(1, source);
  const struct Case {
    int32_t Scale, Width; // -1: no picture
  } cases[] = {{INT32_MIN, 64}, {-1, 64}, {0, 64},    {1, 64},      {2, 32},         {3, 21},
               {8, 8},          {64, 1},  {65, 1},    {16384, 1},   {16385, -1},     {INT32_MAX, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Scale);
    ZRPtr<IZRImage> picture;
    // An empty message means that nothing was raised, so a refused scale shows itself only as a
    // null picture.
    EXPECT_EQ(RaisedMessage([&] { picture = DecodeZRLibFrame(frame, rt0, zrpfYUY2, c.Scale); }), "");
    // The width is the quotient without its remainder but at least 1: 64 / 3 gives 21, and 64 / 65
    // would be 0 but gives 1.
    EXPECT_EQ(picture ? picture->GetWidth() : -1, c.Width);
    if (c.Scale <= 1) EXPECT_EQ(PackedPlanes(picture), PackedPlanes(source));
  }
}

TEST(MakerDecoder, OnlyYUY2PicturesAreRotated) {
  ZRPtr<IZRImage> source = PatternImage(zrpfYUY2, 64, 32, 12);
  ZRPtr<IZRMem> frame = Encode(1, source);
  // Format 8 is delivered as YUY2, so this picture is turned and its sides change places, 64x32
  // becoming 32x64.
  ZRPtr<IZRImage> turned = DecodeZRLibFrame(frame, rt90, 8, 1);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->GetRotateType(), rt90);
  EXPECT_EQ(turned->GetWidth(), 32);
  EXPECT_EQ(turned->GetHeight(), 64);
  ZRPtr<IZRImage> bgrx = DecodeZRLibFrame(frame, rt90, 2, 1);
  ASSERT_TRUE(bgrx);
  EXPECT_EQ(bgrx->GetPixelFormat(), 2);
  // In this format the rotation request is ignored without an error. GetRotateType tells the
  // caller that the picture still has to be turned.
  EXPECT_EQ(bgrx->GetRotateType(), rt0);
  EXPECT_EQ(bgrx->GetWidth(), 64);
}

TEST(MakerDecoder, FailuresGiveNoPicture) {
  ZRPtr<IZRMem> frame = Encode(1, PatternImage(zrpfYUY2, 32, 16));
  ZRPtr<IZRVideoDecoder> decoder = CreateZRLibFrameDecoder(frame, 4, 1);
  Bytes damaged = BytesOf(frame);
  // The changed byte is near the end, away from the header, so the frame still looks well formed
  // and the failure comes from its data.
  damaged[damaged.size() - 3] ^= 0xFF;
  EXPECT_EQ(decoder->DecodeFrame(MemOf(damaged), rt0, nullptr), nullptr);
  EXPECT_EQ(decoder->DecodeFrame(MemOf(Bytes(300, 9)), rt90, nullptr), nullptr);
  // A missing frame raises, while damaged or junk frames just give null.
  EXPECT_EQ(RaisedMessage([&] { decoder->DecodeFrame(nullptr, rt0, nullptr); }), "DecodeImage: No image decoded");
  // The decoder goes on after a damaged frame.
  EXPECT_TRUE(decoder->DecodeFrame(frame, rt0, nullptr));
  // A format the library has no decoder for, and a pixel format it cannot give.
  ZRPtr<IZRVideoDecoder> noFormat = MakeZR<IZRVideoDecoder, TZRVideoDecoder>(2, 4, 1);
  // Neither bad setting is refused at construction; both show up as a null picture at the first
  // decode.
  EXPECT_EQ(noFormat->DecodeFrame(frame, rt0, nullptr), nullptr);
  ZRPtr<IZRVideoDecoder> noPixels = MakeZR<IZRVideoDecoder, TZRVideoDecoder>(1, 6, 1);
  EXPECT_EQ(noPixels->DecodeFrame(frame, rt0, nullptr), nullptr);
}

TEST(MakerDecoder, ChainResumesFromABasePicture) {
  std::vector<ZRPtr<IZRImage>> pictures;
  for (uint32_t i = 0; i < 3; ++i) pictures.push_back(PatternImage(zrpfYUY2, 32, 16, 40 + i));
  // Format 7 lets a frame build on an earlier one, so the three pictures must go through this
  // single encoder in order.
  ZRPtr<IZRVideoEncoder> encoder = CreateVideoEncoder(7, EncoderConfig(1));
  std::vector<ZRPtr<IZRMem>> frames;
  for (const auto &p : pictures) frames.push_back(encoder->EncodeFrame(p, 0, frReferencedFrame).CompressedFrame);

  ZRPtr<IZRVideoDecoder> chain = CreateZRLibFrameDecoder(frames[0], 4, 1);
  std::vector<ZRPtr<IZRImage>> decoded;
  for (const auto &f : frames) decoded.push_back(chain->DecodeFrame(f, rt0, nullptr));
  ASSERT_TRUE(decoded[2]);
  // The last picture matches exactly, so no error builds up along the chain.
  EXPECT_EQ(PackedPlanes(decoded[2]), PackedPlanes(pictures[2]));

  // A new decoder cannot start a chain in the middle ...
  EXPECT_EQ(CreateZRLibFrameDecoder(frames[2], 4, 1)->DecodeFrame(frames[2], rt0, nullptr), nullptr);
  // ... unless it is given the picture of the preceding reference frame: the encoder stored the reference
  // once, so both later frames build on the first.
  ZRPtr<IZRQVDVideoDecoder> resumed = CreateZRLibFrameDecoder(frames[2], 4, 1).As<IZRQVDVideoDecoder>();
  ASSERT_TRUE(resumed);
  // The base has to be set before the frame that needs it. The first decoded picture serves, since
  // the skipped middle frame is not a reference.
  resumed->SetBaseImage(decoded[0]);
  ZRPtr<IZRImage> third = resumed->DecodeFrame(frames[2], rt0, nullptr);
  ASSERT_TRUE(third);
  EXPECT_EQ(PackedPlanes(third), PackedPlanes(pictures[2]));
}

// ---- Frame information and layers ----------------------------------------------------------------------------

TEST(MakerFrames, SizesOfEachShape) {
  // An empty block answers 0x0 and raises nothing, so a caller takes a zero side to mean that the
  // size is unknown.
  SIZE size = GetZRLibFrameSize(NewZRMem());
  EXPECT_EQ(size.cx, 0);
  EXPECT_EQ(size.cy, 0);
  // A custom frame answers its header's size; its payload is never looked at.
  size = GetZRLibFrameSize(MemOf(CustomFrame(1, 0x8002, 1920, 1080, 3)));
  EXPECT_EQ(size.cx, 1920);
  EXPECT_EQ(size.cy, 1080);
  size = GetZRLibFrameSize(Encode(1, PatternImage(zrpfYUY2, 48, 20)));
  EXPECT_EQ(size.cx, 48);
  EXPECT_EQ(size.cy, 20);
  // Long enough to hold either header, so it is refused for its content and not for its length.
  size = GetZRLibFrameSize(MemOf(Bytes(500, 0x33)));
  EXPECT_EQ(size.cx, 0);
  EXPECT_EQ(GetZRLibVideoFormat(MemOf(Bytes(500, 0x33))), -1);
  EXPECT_EQ(GetZRLibVideoFormat(nullptr), -1);
}

TEST(MakerFrames, UnpackGivesAViewOfThePayload) {
  const Bytes data(888, 0x42);
  ZRPtr<IZRMem> frame = MemOf(MakerFrame(6, 320, 240, data, 1));
  int32_t w = 0, h = 0, code = 0, type = 0;
  // Starts at 9 so that the 0 expected below must have been written by the call.
  uint8_t kind = 9;
  ZRPtr<IZRMem> payload;
  UnpackZRLibFrame(frame, w, h, code, type, kind, payload);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(code, 6);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(kind, 0);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->GetSize(), 888);
  EXPECT_EQ(payload->GetMemory(), static_cast<uint8_t *>(frame->GetMemory()) + 112);
  int32_t offset = -1, payloadSize = -1;
  // Works on plain memory and returns the payload's offset and size where UnpackZRLibFrame returns
  // a view. Here 112 + 888 makes up the frame's 1000 bytes.
  GetZRLibFrameInfo(frame->GetMemory(), uint32_t(frame->GetSize()), w, h, code, type, kind, offset, payloadSize);
  EXPECT_EQ(offset, 112);
  EXPECT_EQ(payloadSize, 888);
  // The variables still hold the good frame's values, so this also shows that a refused block
  // resets them and does not leave old ones behind.
  GetZRLibFrameInfo(data.data(), uint32_t(data.size()), w, h, code, type, kind, offset, payloadSize);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(payloadSize, 0);
}

TEST(MakerFrames, LayersSplitAndJoinExactly) {
  ZRPtr<IZRImage> source = PatternImage(zrpfYUY2, 64, 48, 21);
  ZRPtr<IZRMem> frame = Encode(1, source, 4);
  ASSERT_EQ(GetZRLibLayerCount(frame), 4);
  TZRMemArray layers = DecomposeToLayers(frame);
  ASSERT_EQ(layers.size(), 4u);
  const std::vector<int32_t> sizes = GetZRLibLayerSizes(frame);
  ASSERT_EQ(sizes.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(layers[i]->GetSize(), sizes[i]) << i;
  // Splitting and joining must give back the same bytes, header included, not just a frame that
  // decodes to the same picture.
  EXPECT_EQ(BytesOf(ComposeFromLayers(layers)), BytesOf(frame));

  // The first L layers give the picture at 1 / 2^(4 - L) of full size and, scaled down by up to 2^(L - 1)
  // more, the source at that scale; the complete count stays 4. The decoder's factor counts from full size.
  for (int used = 1; used <= 4; ++used) {
    ZRPtr<IZRMem> partial = ComposeFromLayers(TZRMemArray(layers.begin(), layers.begin() + used));
    EXPECT_EQ(GetZRLibLayerCount(partial), 4);
    // One layer gives a base of 8, two give 4, three give 2 and all four give 1.
    const int base = 1 << (4 - used);
    // With three layers the base is 2 and this factor runs through 1, 2 and 4, so scales 2, 4 and
    // 8 are decoded. For each layer count the coarsest scale is 8.
    for (int more = 1; more <= 1 << (used - 1); more *= 2) {
      SCOPED_TRACE(::testing::Message() << used << " layers, scale " << base * more);
      ZRPtr<IZRImage> picture = DecodeZRLibFrame(partial, rt0, 4, base * more);
      ASSERT_TRUE(picture);
      EXPECT_EQ(picture->GetWidth(), 64 / (base * more));
      EXPECT_EQ(picture->GetHeight(), 48 / (base * more));
      EXPECT_EQ(Luma(picture), SampledLuma(source, base * more));
      EXPECT_EQ(Chroma(picture), Chroma(source, base * more));
    }
  }
  EXPECT_EQ(DecomposeToLayers(frame, 2).size(), 2u);
  EXPECT_EQ(DecomposeToLayers(frame, 9).size(), 4u) << "at most four layers";
  // The refusal is an empty block and not null, so its size can be read without a check.
  EXPECT_EQ(ComposeFromLayers({layers[1], layers[0]})->GetSize(), 0) << "layers out of order do not fit";
}

TEST(MakerFrames, OneLayerFramesAreTheirOwnLayer) {
  ZRPtr<IZRMem> frame = Encode(1, PatternImage(zrpfYUY2, 32, 16), 1);
  EXPECT_EQ(GetZRLibLayerCount(frame), 1);
  const std::vector<int32_t> sizes = GetZRLibLayerSizes(frame);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0], frame->GetSize());
  TZRMemArray layers = DecomposeToLayers(frame);
  ASSERT_EQ(layers.size(), 1u);
  // A frame that cannot be split is returned as the same object, not a copy, so a change made
  // through the layer would show in the frame.
  EXPECT_EQ(layers[0].Get(), frame.Get());
  // Blocks that hold no frame count as one layer, so a count of 1 does not prove that the block is
  // valid.
  EXPECT_EQ(GetZRLibLayerCount(NewZRMem()), 1);
  EXPECT_EQ(GetZRLibLayerCount(MemOf(Bytes(64, 1))), 1);
}

// ---- Encoder -------------------------------------------------------------------------------------------------

TEST(Encoder, StoresTheReferenceOnce) {
  ZRPtr<IZRImage> picture = PatternImage(zrpfYUY2, 32, 16);
  ZRPtr<IZRVideoEncoder> encoder = CreateVideoEncoder(7, EncoderConfig(2));
  EXPECT_EQ(encoder->GetVideoFormat(), 7);
  TZRVideoEncodeFrameResult first = encoder->EncodeFrame(picture, 0, frReferencedFrame);
  EXPECT_EQ(first.FrameReference, frReferencedFrame);
  EXPECT_TRUE(first.ToStore);
  // The frame type goes from 0 here to 1 for the next frame, which builds on this one.
  EXPECT_EQ(first.FrameType, 0);
  // The reference is stored already: the library is asked for an unreferenced frame.
  TZRVideoEncodeFrameResult second = encoder->EncodeFrame(picture, 0, frReferencedFrame);
  // The result may differ from the request, so callers must read FrameReference from it. ToStore
  // follows what was asked for: it stays true here and is false for the third frame, though both
  // are unreferenced.
  EXPECT_EQ(second.FrameReference, frUnreferencedFrame);
  EXPECT_TRUE(second.ToStore);
  EXPECT_EQ(second.FrameType, 1);
  TZRVideoEncodeFrameResult third = encoder->EncodeFrame(picture, 0, frUnreferencedFrame);
  EXPECT_FALSE(third.ToStore);
  // An unchanged picture still yields data beyond the 112 header bytes, so the frame is more than
  // an empty marker.
  EXPECT_GT(third.CompressedFrame->GetSize(), 112);
}

TEST(Encoder, RecompressedImagesAreStills) {
  ZRPtr<IZRImage> picture = PatternImage(zrpfYUY2, 40, 24);
  ZRPtr<IZRMem> still = RecompressImage(picture, 85);
  EXPECT_TRUE(IsWrappedJPEG(still));
  EXPECT_EQ(GetZRLibVideoFormat(still), 3);
  const SIZE size = GetZRLibFrameSize(still);
  EXPECT_EQ(size.cx, 40);
  EXPECT_EQ(size.cy, 24);
  ZRPtr<IZRImage> decoded = DecodeZRLibFrame(still, rt0, 4, 1);
  ASSERT_TRUE(decoded);
  // JPEG loses detail, so the size is compared here and not the samples.
  EXPECT_EQ(decoded->GetWidth(), 40);
  // The quality asked for reaches the encoder: a higher quality keeps more detail of the same picture.
  const size_t low = RecompressImage(picture, 10)->GetSize(), usual = still->GetSize(),
               best = RecompressImage(picture, 100)->GetSize();
  EXPECT_LT(low, usual);
  EXPECT_LT(usual, best);
  // An encoder that cannot encode gives an empty frame rather than a broken one.
  TZRVideoEncodeFrameResult none = CreateVideoEncoder(99, nullptr)->EncodeFrame(picture, 0, frReferencedFrame);
  // An unknown format and missing settings are accepted at creation. The failure appears as an
  // empty block that is not null, so callers detect it by its size.
  EXPECT_EQ(none.CompressedFrame->GetSize(), 0);
  // The failed frame is not reported as the reference that was asked for, since nothing can build
  // on it.
  EXPECT_EQ(none.FrameReference, frUnreferencedFrame);
}

// ---- Decode context ------------------------------------------------------------------------------------------

TEST(AcquirePerformance, UnknownNewAndLog) {
  const TZRAcquirePerformance unknown = TZRAcquirePerformance::Unknown();
  EXPECT_EQ(unknown.FPS, 0.0);
  EXPECT_FALSE(unknown.KeyFrame);
  EXPECT_EQ(unknown.Resolution.cx, 0);
  // The same -1 that GetZRLibVideoFormat gives for a block it cannot read.
  EXPECT_EQ(unknown.VideoFormat, -1);
  EXPECT_EQ(unknown.BandWidthMbps, 0.0);
  // Has to exist before Log() is called, so that the line written there is captured.
  TDebugLog log;
  TZRAcquirePerformance::New(0x8002, SIZE{1920, 1080}, 25.0, 4.125, true).Log();
  // 4.125 lies exactly between 4.12 and 4.13, and the log is expected to round it up. Formatting
  // that rounds such ties to the even digit would print 4.12 and fail here.
  EXPECT_EQ(log.Ending("Format: 32770; Resolution: 1920x1080; FPS: 25.00; BW: 4.13Mbps").size(), 1u)
      << (log.Lines().empty() ? "" : log.Lines()[0]);
  EXPECT_FALSE(TZRAcquirePerformanceResult::Unknown().Valid());
  EXPECT_TRUE((TZRAcquirePerformanceResult{dtGPU, 1.0}).Valid());
}

} // namespace

} // namespace video_codec_test
