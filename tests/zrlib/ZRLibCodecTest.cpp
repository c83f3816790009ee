// Decoding and encoding of the maker's formats.
#include <cmath>

#include "tests/zrlib/ZRLibTestUtil.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace zr_lib_codec_test {
using namespace zrtest;

// Encodes generated pictures, decodes the frames again and compares the result with the source,
// mostly byte for byte and within a tolerance for JPEG. Source holds the images and their planes,
// EncodeAll makes the frames, FirstLayers can drop the upper layers, and DecodePlanes gives planes
// to hold against SamplePlanes at the same scale. A decoder carries its reference picture from one
// frame to the next, so the frames of a chain go through one decoder in order. Other tests feed
// damaged frames, bad configurations and null handles and check the error code and that no picture
// or output comes back. Handles are plain, so whoever creates an image, decoder or encoder
// destroys it.
class ZRLibCodec : public ZRLibTest {};

// A decoder of the format with that configuration.
TCZRDecoder MakeDecoder(int32_t AFormat, int32_t AScaleDown, int32_t APixelFormat) {
  TCZRDecoder d = zrlib_decoder_create(AFormat);
  Bytes cfg = DecoderConfig(AScaleDown, APixelFormat);
  TCZRMemBuffer buf = Buffer(cfg);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot stand
  // in a function with a result. A refused configuration is recorded and the decoder still goes
  // back to the caller.
  EXPECT_EQ(zrlib_decoder_config(d, &buf), ZRLIB_OK);
  return d;
}

// Decodes a frame into a new image; the caller destroys it.
TCZRImage Decode(TCZRDecoder &ADecoder, const Bytes &AFrame, int32_t *ARc = nullptr) {
  TCZRImage image = zrlib_zrimage_create();
  int32_t rc = zrlib_decoder_process(&ADecoder, image, AFrame.data(), int32_t(AFrame.size()));
  if (ARc) *ARc = rc;
  return image;
}

// Drops the result code of the decode, so a failure shows up only in the planes the caller
// compares. A test that needs the code calls Decode and destroys the image itself.
Planes DecodePlanes(TCZRDecoder &ADecoder, const Bytes &AFrame) {
  TCZRImage image = Decode(ADecoder, AFrame);
  Planes p = ReadYUY2(image);
  zrlib_zrimage_destroy(image);
  return p;
}

// Splits a frame into one blob for each layer it has, four at most. The call returns the number of
// layers; a negative result leaves the vector empty because the loop does not run.
std::vector<Bytes> Layers(const Bytes &AFrame) {
  Blob b[4];
  TCZRMemBuffer buf = Buffer(AFrame);
  int32_t n = zrlib_decomposeToLayers(&buf, &b[0], &b[1], &b[2], &b[3], &WriteBlob);
  std::vector<Bytes> out;
  for (int i = 0; i < n; ++i) out.push_back(b[i].Data);
  return out;
}

// Rebuilds a frame from its first AUsed layers, as if the others had never arrived. AUsed must not
// exceed the number of layers in the frame, as the index is not checked here.
Bytes FirstLayers(const Bytes &AFrame, int AUsed) {
  std::vector<Bytes> layers = Layers(AFrame);
  std::vector<TCZRMemBuffer> bufs;
  for (int i = 0; i < AUsed; ++i) bufs.push_back(Buffer(layers[size_t(i)]));
  // The pointers are taken in a second pass, after bufs has its final size: a push_back may move
  // the elements and would leave earlier pointers dangling.
  std::vector<PCZRMemBuffer> ptrs;
  for (auto &b : bufs) ptrs.push_back(&b);
  Blob out;
  EXPECT_EQ(zrlib_composeFromLayers(&out, &WriteBlob, ptrs.data(), AUsed), ZRLIB_OK);
  return out.Data;
}

// Pictures[i] is Images[i] read back, the reference that decoded frames are compared with. The
// images differ from each other by their last argument, 100, 101 and so on. The destructor
// destroys the handles, so a Source must not be copied: both copies would destroy the same images.
struct Source {
  std::vector<TCZRImage> Images;
  std::vector<Planes> Pictures;
  explicit Source(int ACount, int32_t AWidth, int32_t AHeight) {
    for (int i = 0; i < ACount; ++i) {
      Images.push_back(MakeImage(kPixYUY2, AWidth, AHeight, uint32_t(100 + i)));
      Pictures.push_back(ReadYUY2(Images.back()));
    }
  }
  ~Source() {
    for (auto i : Images) zrlib_zrimage_destroy(i);
  }
};

// A picture decoded from L of N layers at each scale equals the source at that scale, for key frames and
// for delta frames, also for sizes that do not halve evenly.
TEST_F(ZRLibCodec, LayeredFramesDecodeToTheSourceAtEveryScale) {
  for (auto [w, h] : {std::pair{96, 64}, std::pair{75, 41}}) {
    Source src(4, w, h);
    std::vector<Bytes> frames =
        EncodeAll(ZRLIB_FORMAT_DELTA, Stream().Int("Layers", 4).Int("GOPSize", 10).End(), src.Images, {});
    Bytes dummy;
    ASSERT_EQ(frames.size(), 4u);
    // Starts at 1 because frame 0 is the key frame. A GOP of 10 is longer than the four frames, so
    // the rest must be deltas, and the loops below really exercise the delta path.
    for (size_t i = 1; i < frames.size(); ++i) {
      int32_t type = -1;
      zrlib_getFrameInfo2(frames[i].data(), uint32_t(frames[i].size()), nullptr, nullptr, nullptr, nullptr, nullptr,
                          &type, nullptr, nullptr);
      EXPECT_EQ(type, ZRLIB_FRAME_DELTA);
    }
    for (int used = 1; used <= 4; ++used) {
      // Each missing layer doubles the smallest scale the frame can give: one layer of four gives
      // 1 << 3 = 8, all four give 1. Level 3 with one layer thus asks for scale 24.
      const int32_t shift = 1 << (4 - used);
      for (int32_t level : {1, 2, 3, 4, 8}) {
        const int32_t scale = level * shift; // as the video frame asks for it
        // A new decoder for each scale, then the whole chain through it in order: a delta needs
        // the picture of its reference at the same scale.
        TCZRDecoder d = MakeDecoder(ZRLIB_FORMAT_DELTA, scale, kPixYUY2);
        for (size_t i = 0; i < frames.size(); ++i) {
          Planes got = DecodePlanes(d, FirstLayers(frames[i], used));
          ASSERT_EQ(got, SamplePlanes(src.Pictures[i], scale))
              << w << "x" << h << " layers " << used << " scale " << scale << " frame " << i << ": "
              << CountingFrames::Get().LastLog();
        }
        zrlib_decoder_destroy(&d);
        // Destroying takes the handle's address and sets the handle to null.
        EXPECT_EQ(d, nullptr);
      }
    }
  }
}

TEST_F(ZRLibCodec, OnlyReferenceFramesAdvanceTheDecoder) {
  Source src(6, 48, 32);
  // Frame 2 is no reference: frame 3 is a delta against frame 1, and must decode after frame 2 was decoded.
  std::vector<int> store = {1, 1, 0, 1, 1, 1};
  std::vector<Bytes> frames =
      EncodeAll(ZRLIB_FORMAT_DELTA, Stream().Int("Layers", 2).Int("GOPSize", 4).End(), src.Images, store);
  std::vector<int32_t> types;
  for (size_t i = 0; i < frames.size(); ++i) {
    int32_t type = -1;
    // 9 is neither of the two kinds expected below, so an output that was never written cannot
    // pass. The -1 of type serves the same end.
    uint8_t kind = 9;
    zrlib_getFrameInfo2(frames[i].data(), uint32_t(frames[i].size()), nullptr, nullptr, nullptr, nullptr, &kind,
                        &type, nullptr, nullptr);
    types.push_back(type);
    EXPECT_EQ(kind, store[i]);
  }
  // Frame 2 counts towards the key interval although it is no reference, so with a GOP of 4 the
  // keys are frames 0 and 4.
  EXPECT_EQ(types, (std::vector<int32_t>{0, 1, 1, 1, 0, 1})) << "a key frame every four frames";
  for (int32_t scale : {1, 2}) {
    TCZRDecoder d = MakeDecoder(ZRLIB_FORMAT_DELTA, scale, kPixYUY2);
    // Frame 2 is decoded and checked like the others. If it replaced the reference, the
    // differences in frame 3 would be applied to the wrong picture and the comparison would fail
    // at index 3.
    for (size_t i = 0; i < frames.size(); ++i)
      ASSERT_EQ(DecodePlanes(d, frames[i]), SamplePlanes(src.Pictures[i], scale)) << scale << " " << i;
    zrlib_decoder_destroy(&d);
  }
}

TEST_F(ZRLibCodec, ADeltaFrameWithoutItsReferenceFailsAndLeavesTheImageEmpty) {
  Source src(2, 32, 32);
  std::vector<Bytes> frames = EncodeAll(ZRLIB_FORMAT_DELTA, Stream().End(), src.Images, {});
  TCZRDecoder d = MakeDecoder(ZRLIB_FORMAT_DELTA, 1, kPixYUY2);
  TCZRImage image = MakeImage(kPixYUY2, 8, 8, 1); // a picture that the failure must clear
  // The decoder is new and has seen no key frame, so the delta has nothing to build on.
  EXPECT_EQ(zrlib_decoder_process(&d, image, frames[1].data(), int32_t(frames[1].size())), ZRLIB_E_STATE);
  EXPECT_EQ(zrlib_zrimage_get_avframe(image), nullptr);
  // A delta frame after the key frame of a picture of another size fails the same way.
  Source other(2, 48, 32);
  std::vector<Bytes> otherFrames = EncodeAll(ZRLIB_FORMAT_DELTA, Stream().End(), other.Images, {});
  // Now the decoder holds a 32x32 reference, so the failure on the next line comes from the 48x32
  // size and not from a missing reference.
  EXPECT_EQ(zrlib_decoder_process(&d, image, frames[0].data(), int32_t(frames[0].size())), ZRLIB_OK);
  EXPECT_EQ(zrlib_decoder_process(&d, image, otherFrames[1].data(), int32_t(otherFrames[1].size())), ZRLIB_E_STATE);
  EXPECT_EQ(zrlib_zrimage_get_avframe(image), nullptr);
  zrlib_zrimage_destroy(image);
  zrlib_decoder_destroy(&d);
}

TEST_F(ZRLibCodec, ABaseImageStartsADecoderInTheMiddleOfAChain) {
  Source src(3, 64, 40);
  std::vector<Bytes> frames = EncodeAll(ZRLIB_FORMAT_DELTA, Stream().Int("Layers", 2).End(), src.Images, {});
  for (int32_t scale : {1, 2, 4}) {
    // The reference frame's picture, decoded by another decoder at the same scale.
    TCZRDecoder first = MakeDecoder(ZRLIB_FORMAT_DELTA, scale, kPixYUY2);
    // The base outlives the decoder that made it: first is destroyed before the image is used as a
    // reference.
    TCZRImage base = Decode(first, frames[0]);
    zrlib_decoder_destroy(&first);
    TCZRDecoder d = MakeDecoder(ZRLIB_FORMAT_DELTA, scale, kPixYUY2);
    ASSERT_EQ(zrlib_decoder_setBaseImage(d, base), ZRLIB_OK);
    EXPECT_EQ(DecodePlanes(d, frames[1]), SamplePlanes(src.Pictures[1], scale));
    // Only frame 1 builds on the base. Frame 2 builds on the frame 1 that d has just decoded,
    // which shows that the decoder advances on its own from there.
    EXPECT_EQ(DecodePlanes(d, frames[2]), SamplePlanes(src.Pictures[2], scale));
    // A base of another size than the decoder's output fails cleanly.
    TCZRImage wrong = MakeImage(kPixYUY2, 10, 10, 5);
    // Setting a base of the wrong size succeeds; the mismatch comes out only when a delta is
    // decoded against it.
    ASSERT_EQ(zrlib_decoder_setBaseImage(d, wrong), ZRLIB_OK);
    int32_t rc = 0;
    TCZRImage out = Decode(d, frames[1], &rc);
    EXPECT_EQ(rc, ZRLIB_E_STATE);
    EXPECT_EQ(zrlib_zrimage_get_avframe(out), nullptr);
    // An empty image clears the base.
    TCZRImage empty = zrlib_zrimage_create();
    EXPECT_NE(zrlib_decoder_setBaseImage(d, empty), ZRLIB_OK);
    EXPECT_EQ(zrlib_decoder_process(&d, out, frames[1].data(), int32_t(frames[1].size())), ZRLIB_E_STATE);
    for (TCZRImage i : {base, wrong, out, empty}) zrlib_zrimage_destroy(i);
    zrlib_decoder_destroy(&d);
  }
}

// A decoder rebuilt for a reference frame that lacks layers is configured with the bare level, while the
// chain was decoded at level x 2^(missing layers); it goes on at the base picture's size, at a factor the
// frame's layers can give (a 64-pixel side gives 4 pixels at 13 as at 16, and only 16 is such a factor).
TEST_F(ZRLibCodec, ADecoderFollowsItsBaseImageAcrossMissingLayers) {
  // The missing layers give steps of 2, 2 and 4. The 64x64 picture with 2 of 4 layers is the
  // ambiguous one: at level 4 its scale is 16, and 64 / 16 = 4 is also what 64 / 13 rounds down
  // to.
  struct Case {
    int32_t W, H;
    int Layers, Present;
  } cases[] = {{80, 48, 3, 2}, {64, 64, 2, 1}, {64, 64, 4, 2}};
  for (const Case &c : cases) {
    Source src(3, c.W, c.H);
    std::vector<Bytes> frames =
        EncodeAll(ZRLIB_FORMAT_DELTA, Stream().Int("Layers", c.Layers).End(), src.Images, {});
    // The key frame is cut as well as the deltas, so the whole chain has the same layers.
    for (auto &f : frames) f = FirstLayers(f, c.Present);
    const int32_t shift = 1 << (c.Layers - c.Present);
    for (int32_t level : {1, 2, 4, 8}) {
      SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " " << c.Present << " of " << c.Layers
                                      << " layers, level " << level);
      TCZRDecoder first = MakeDecoder(ZRLIB_FORMAT_DELTA, level * shift, kPixYUY2);
      TCZRImage base = Decode(first, frames[0]);
      // ASSERT, because a wrong base would make the later comparisons fail for a reason that is
      // not the decoder under test.
      ASSERT_EQ(ReadYUY2(base), SamplePlanes(src.Pictures[0], level * shift));
      zrlib_decoder_destroy(&first);
      // Configured with the bare level, not level * shift. The expected pictures below are at
      // level * shift, so the decoder has to take its scale from the size of the base.
      TCZRDecoder d = MakeDecoder(ZRLIB_FORMAT_DELTA, level, kPixYUY2);
      ASSERT_EQ(zrlib_decoder_setBaseImage(d, base), ZRLIB_OK);
      EXPECT_EQ(DecodePlanes(d, frames[1]), SamplePlanes(src.Pictures[1], level * shift))
          << CountingFrames::Get().LastLog();
      EXPECT_EQ(DecodePlanes(d, frames[2]), SamplePlanes(src.Pictures[2], level * shift));
      // It keeps that scale for the next chain.
      EXPECT_EQ(DecodePlanes(d, frames[0]), SamplePlanes(src.Pictures[0], level * shift));
      zrlib_zrimage_destroy(base);
      zrlib_decoder_destroy(&d);
    }
    // A base of a level that is neither the decoder's nor its chain's: the smallest multiple of the layers' step
    // that gives the base's size.
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " " << c.Present << " of " << c.Layers
                                    << " layers, a base of level " << 4 * shift);
    TCZRDecoder first = MakeDecoder(ZRLIB_FORMAT_DELTA, 4 * shift, kPixYUY2);
    TCZRImage base = Decode(first, frames[0]);
    zrlib_decoder_destroy(&first);
    // The decoder asks for level 1 while the base is at 4 * shift. For 80x48 with a step of 2 the
    // base is at scale 8, thus 10x6, and 8 is the smallest even factor that gives that size.
    TCZRDecoder d = MakeDecoder(ZRLIB_FORMAT_DELTA, 1, kPixYUY2);
    ASSERT_EQ(zrlib_decoder_setBaseImage(d, base), ZRLIB_OK);
    EXPECT_EQ(DecodePlanes(d, frames[1]), SamplePlanes(src.Pictures[1], 4 * shift));
    zrlib_zrimage_destroy(base);
    zrlib_decoder_destroy(&d);
  }
}

TEST_F(ZRLibCodec, DecodesIntoEveryPixelFormat) {
  // 50x30 at scale 2 gives 25x15, so each format is also tried with an odd width and height, where
  // the last chroma pair is only half used.
  Source src(1, 50, 30);
  Bytes frame = EncodeAll(ZRLIB_FORMAT_LAYERED, Stream().End(), src.Images, {})[0];
  for (int32_t code : kImagePixelFormats) {
    TCZRDecoder d = MakeDecoder(ZRLIB_FORMAT_LAYERED, 2, code);
    int32_t rc = -99;
    TCZRImage image = Decode(d, frame, &rc);
    ASSERT_EQ(rc, ZRLIB_OK) << code;
    AVFrame *f = zrlib_zrimage_get_avframe(image);
    ASSERT_NE(f, nullptr);
    ExpectFormatFacts(f, code);
    EXPECT_EQ(f->width, 25);
    EXPECT_EQ(f->height, 15);
    if (code == kPixGrey || code == kPixGrey1) {
      // Grey is the luma itself.
      Planes want = SamplePlanes(src.Pictures[0], 2);
      // The decoded rows are linesize bytes apart, which may be more than 25 because of padding,
      // while the expected plane is packed at 25 bytes a row.
      for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 25; ++x) ASSERT_EQ(f->data[0][y * f->linesize[0] + x], want.Y[size_t(y * 25 + x)]);
    }
    if (code == kPixUYVY) {
      Planes want = SamplePlanes(src.Pictures[0], 2);
      // UYVY stores two pixels as U, Y, V, Y, where YUY2 has Y, U, Y, V. Checking the first four
      // bytes catches swapped luma and chroma as well as swapped U and V.
      EXPECT_EQ(f->data[0][0], want.U[0]);
      EXPECT_EQ(f->data[0][1], want.Y[0]);
      EXPECT_EQ(f->data[0][2], want.V[0]);
      EXPECT_EQ(f->data[0][3], want.Y[1]);
    }
    zrlib_zrimage_destroy(image);
    zrlib_decoder_destroy(&d);
  }
}

TEST_F(ZRLibCodec, DamagedFramesGiveNoPicture) {
  Source src(1, 40, 40);
  Bytes frame = EncodeAll(ZRLIB_FORMAT_LAYERED, Stream().Int("Layers", 3).End(), src.Images, {})[0];
  // One decoder takes all the damaged frames, so the good frame at the end also shows that none of
  // them left it in a state that stops later decoding.
  TCZRDecoder d = MakeDecoder(ZRLIB_FORMAT_LAYERED, 1, kPixYUY2);
  // Flipping any byte of the header or payload, or cutting the frame anywhere, fails cleanly.
  for (size_t at = 0; at < frame.size(); at += (at < 112 ? 1 : 7)) {
    Bytes b = frame;
    // XOR with a nonzero value changes the byte whatever it held, so each round really has a
    // damaged frame.
    b[at] ^= 0x5A;
    int32_t rc = 0;
    TCZRImage image = Decode(d, b, &rc);
    bool reservedByte = at >= 52 && at < 112; // frame id and reserved bytes are not checked
    if (!reservedByte) {
      EXPECT_LT(rc, 0) << at;
      EXPECT_EQ(zrlib_zrimage_get_avframe(image), nullptr) << at;
    }
    zrlib_zrimage_destroy(image);
  }
  // Nothing at all, a cut inside the header, a header without payload, and a payload that lacks
  // its last byte.
  for (size_t len : {size_t(0), size_t(50), size_t(112), frame.size() - 1}) {
    int32_t rc = 0;
    TCZRImage image = Decode(d, Bytes(frame.begin(), frame.begin() + ptrdiff_t(len)), &rc);
    EXPECT_LT(rc, 0) << len;
    zrlib_zrimage_destroy(image);
  }
  // Decoding goes on after failures.
  Planes ok = DecodePlanes(d, frame);
  EXPECT_EQ(ok, src.Pictures[0]);
  zrlib_decoder_destroy(&d);
}

TEST_F(ZRLibCodec, WrongFormatsAndHandlesFailCleanly) {
  Source src(1, 16, 16);
  Bytes frame = EncodeAll(ZRLIB_FORMAT_LAYERED, Stream().End(), src.Images, {})[0];
  // A decoder of an unknown code exists but decodes nothing; so do decoders of another code.
  for (int32_t code : {-1, 2, 7, 99, 0x8002}) {
    TCZRDecoder d = zrlib_decoder_create(code);
    ASSERT_NE(d, nullptr);
    int32_t rc = 0;
    TCZRImage image = Decode(d, frame, &rc);
    EXPECT_LT(rc, 0) << code;
    zrlib_zrimage_destroy(image);
    zrlib_decoder_destroy(&d);
  }
  // Two different nulls: &none points to an empty handle, while nullptr has no handle to point to.
  // Both must be refused by process and accepted by destroy.
  TCZRDecoder none = nullptr;
  TCZRImage image = zrlib_zrimage_create();
  EXPECT_EQ(zrlib_decoder_process(&none, image, frame.data(), int32_t(frame.size())), ZRLIB_E_ARGUMENT);
  EXPECT_EQ(zrlib_decoder_process(nullptr, image, frame.data(), int32_t(frame.size())), ZRLIB_E_ARGUMENT);
  zrlib_decoder_destroy(nullptr);
  zrlib_decoder_destroy(&none);
  zrlib_zrimage_destroy(image);
}

TEST_F(ZRLibCodec, NoFrameFromTheManagerIsAFailureNotACrash) {
  Source src(1, 16, 16);
  Bytes frame = EncodeAll(ZRLIB_FORMAT_LAYERED, Stream().End(), src.Images, {})[0];
  TCZRDecoder d = MakeDecoder(ZRLIB_FORMAT_LAYERED, 1, kPixYUY2);
  // Turned on only after the encoder and the decoder have done their setup, so the failing
  // allocation is the one for the decoded picture. The switch sits on a shared object and is
  // turned off before the first check, so a failed check cannot leave it on for later tests.
  CountingFrames::Get().FailAllocations(true);
  int32_t rc = 0;
  TCZRImage image = Decode(d, frame, &rc);
  CountingFrames::Get().FailAllocations(false);
  EXPECT_EQ(rc, ZRLIB_E_MEMORY);
  EXPECT_EQ(zrlib_zrimage_get_avframe(image), nullptr);
  EXPECT_NE(CountingFrames::Get().LastLog().find("ZRLib: "), std::string::npos);
  zrlib_zrimage_destroy(image);
  zrlib_decoder_destroy(&d);
}

// Mean absolute difference per byte: differences of 1 and 3 over two bytes give 2.0. B must be at
// least as long as A. An empty A gives 0 / 0, a NaN, which no less-than check accepts.
double MeanDifference(const Bytes &A, const Bytes &B) {
  double sum = 0;
  for (size_t i = 0; i < A.size(); ++i) sum += std::abs(int(A[i]) - int(B[i]));
  return sum / double(A.size());
}

// A smooth picture, which JPEG keeps close.
TCZRImage Gradient(int32_t AWidth, int32_t AHeight) {
  TCZRImage image = MakeImage(kPixYUY2, AWidth, AHeight, 0);
  AVFrame *f = zrlib_zrimage_get_avframe(image);
  // Overwrites the YUY2 bytes row by row. Even bytes are luma and rise by one per pixel and per
  // row; odd bytes are a constant 131 for U and 137 for V. In a 96x64 picture the brightest pixel
  // is 40 + 95 + 63 = 198, so the visible part does not wrap around.
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < f->linesize[0]; ++x) f->data[0][y * f->linesize[0] + x] = uint8_t(x % 4 == 0 || x % 4 == 2 ? 40 + x / 2 + y : 128 + (x % 4) * 3);
  return image;
}

TEST_F(ZRLibCodec, JpegFramesRecompressAndDecodeAtTheFrameSize) {
  TCZRImage image = Gradient(96, 64);
  Planes source = ReadYUY2(image);
  // The blank at the end of "Quality " is part of the item name, and the other configurations here
  // spell it the same way.
  Bytes frame = EncodeAll(ZRLIB_FORMAT_JPEG, Stream().Int("Width", 96).Int("Height", 64).Int("Quality ", 90).End(),
                          {image}, {1})[0];
  uint8_t kind = 0;
  zrlib_getFrameInfo2(frame.data(), uint32_t(frame.size()), nullptr, nullptr, nullptr, nullptr, &kind, nullptr,
                      nullptr, nullptr);
  EXPECT_EQ(kind, 1) << "store-reference flag 1 gives reference kind 1";
  TCZRDecoder d = MakeDecoder(ZRLIB_FORMAT_JPEG, 1, kPixYUY2);
  Planes got = DecodePlanes(d, frame);
  // The size is asserted first because MeanDifference indexes the second plane by the length of
  // the first.
  ASSERT_EQ(got.W, 96);
  ASSERT_EQ(got.H, 64);
  EXPECT_LT(MeanDifference(got.Y, source.Y), 3.0);
  EXPECT_LT(MeanDifference(got.U, source.U), 3.0);
  // A header that names another size than its JPEG gives no picture (the payload's checksum still holds).
  for (size_t at : {size_t(16), size_t(20)}) {
    Bytes other = frame;
    // Adds 16 to one size at a time, 96 to 112 or 64 to 80, without a carry into the next byte.
    // The payload stays untouched, so the error has to come from comparing the header with the
    // JPEG itself.
    other[at] += 16;
    int32_t rc = 0;
    TCZRImage none = Decode(d, other, &rc);
    EXPECT_EQ(rc, ZRLIB_E_DATA) << at;
    EXPECT_EQ(zrlib_zrimage_get_avframe(none), nullptr) << at;
    zrlib_zrimage_destroy(none);
  }
  zrlib_decoder_destroy(&d);
  // ffmpeg's JPEG decoder reads the payload behind the header as well.
  const AVCodec *codec = avcodec_find_decoder_by_name("mjpeg");
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket *pkt = av_packet_alloc();
  // av_new_packet also adds the zeroed padding that ffmpeg's decoders need behind the data, so the
  // payload is copied rather than pointed to.
  av_new_packet(pkt, int(frame.size() - 112));
  memcpy(pkt->data, frame.data() + 112, frame.size() - 112);
  AVFrame *out = av_frame_alloc();
  ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
  ASSERT_EQ(avcodec_receive_frame(ctx, out), 0);
  EXPECT_EQ(out->width, 96);
  EXPECT_EQ(out->height, 64);
  // Full-range JPEG luma of the source's limited-range luma.
  EXPECT_NEAR(out->data[0][10 * out->linesize[0] + 20], (source.Y[10 * 96 + 20] - 16) * 255.0 / 219.0, 4.0);
  av_frame_free(&out);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  // A frame size in the configuration scales the picture.
  Bytes small = EncodeAll(ZRLIB_FORMAT_JPEG, Stream().Int("Width", 48).Int("Height", 32).End(), {image}, {0})[0];
  int32_t w = 0, h = 0;
  zrlib_getFrameInfo2(small.data(), uint32_t(small.size()), &w, &h, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr);
  EXPECT_EQ(w, 48);
  EXPECT_EQ(h, 32);
  zrlib_zrimage_destroy(image);
}

// A flat picture at the best quality comes back from JPEG with every limited-range level it had: the ranges'
// conversions there and back round to the nearest level.
TEST_F(ZRLibCodec, FlatJpegPicturesKeepEveryLevel) {
  TCZRDecoder d = MakeDecoder(ZRLIB_FORMAT_JPEG, 1, kPixYUY2);
  // Collects the levels that changed instead of stopping at the first, so a failure lists them
  // together.
  std::vector<int> changed;
  // Rounding to the nearest is enough because full range is the finer scale: 17 becomes 1.16,
  // stored as 1, and comes back as 16.86, which rounds to 17. The error on the way back is at most
  // 0.5 * 219 / 255, about 0.43, so it stays below half a level.
  for (int level = 16; level <= 235; ++level) {
    TCZRImage image = MakeImage(kPixYUY2, 16, 8, 0);
    AVFrame *f = zrlib_zrimage_get_avframe(image);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 32; ++x) f->data[0][y * f->linesize[0] + x] = uint8_t(x % 2 == 0 ? level : 128);
    const Bytes frame =
        EncodeAll(ZRLIB_FORMAT_JPEG, Stream().Int("Width", 16).Int("Height", 8).Int("Quality ", 100).End(), {image},
                  {1})[0];
    const Planes got = DecodePlanes(d, frame);
    // The picture is flat, so its first pixel stands for the rest. The check for an empty plane
    // comes first, as a failed decode may leave nothing to index.
    if (got.Y.empty() || got.Y[0] != level) changed.push_back(level);
    zrlib_zrimage_destroy(image);
  }
  EXPECT_EQ(changed, std::vector<int>{});
  zrlib_decoder_destroy(&d);
}

TEST_F(ZRLibCodec, MpegFormatsCarryOnePacketPerPicture) {
  struct Case {
    int32_t Format;
    const char *Decoder;
  } cases[] = {{ZRLIB_FORMAT_MPEG4, "mpeg4"}, {ZRLIB_FORMAT_H264, "h264"}};
  for (auto &c : cases) {
    std::vector<TCZRImage> images;
    for (int i = 0; i < 5; ++i) images.push_back(Gradient(64, 48));
    std::vector<Bytes> frames = EncodeAll(c.Format, Stream().Int("GOPSize", 3).End(), images, {1, 1, 0, 1, 1});
    const AVCodec *codec = avcodec_find_decoder_by_name(c.Decoder);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    // Without low delay a decoder may hold pictures back for reordering. The loop below sends one
    // packet and expects its picture at once.
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *out = av_frame_alloc();
    for (size_t i = 0; i < frames.size(); ++i) {
      int32_t format = 0, type = -1, size = 0;
      uint8_t kind = 9;
      const void *payload = nullptr;
      ASSERT_EQ(zrlib_getFrameInfo2(frames[i].data(), uint32_t(frames[i].size()), nullptr, nullptr, &format, nullptr,
                                    &kind, &type, &payload, &size),
                ZRLIB_OK);
      EXPECT_EQ(format, c.Format);
      // Frame 2 was encoded with store flag 0, so it alone is marked as no reference. On the next
      // line, a GOP of 3 puts the key frames at 0 and 3.
      EXPECT_EQ(kind, i == 2 ? 0 : 1);
      EXPECT_EQ(type, i % 3 == 0 ? ZRLIB_FRAME_KEY : ZRLIB_FRAME_DELTA) << c.Decoder << " " << i;
      av_new_packet(pkt, size);
      memcpy(pkt->data, payload, size_t(size));
      ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
      ASSERT_EQ(avcodec_receive_frame(ctx, out), 0) << c.Decoder << " " << i;
      EXPECT_EQ(out->width, 64);
      EXPECT_EQ(out->height, 48);
      // Frees the packet's buffer before av_new_packet allocates the next one in the same packet.
      av_packet_unref(pkt);
    }
    av_frame_free(&out);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    // ffmpeg packets are decoded by the caller, not by this library.
    TCZRDecoder d = MakeDecoder(c.Format, 1, kPixYUY2);
    int32_t rc = 0;
    TCZRImage image = Decode(d, frames[0], &rc);
    EXPECT_EQ(rc, ZRLIB_E_UNSUPPORTED);
    zrlib_zrimage_destroy(image);
    zrlib_decoder_destroy(&d);
    for (auto i : images) zrlib_zrimage_destroy(i);
  }
}

TEST_F(ZRLibCodec, EncoderFailuresWriteNothing) {
  TCZRImage empty = zrlib_zrimage_create();
  TCZRImage odd = MakeImage(kPixYUY2, 33, 20, 1);
  struct Case {
    const char *Name;
    int32_t Format;
    TCZRImage Image;
  } cases[] = {{"empty image", ZRLIB_FORMAT_LAYERED, empty},
               {"no encoder for the code", 2, odd},
               {"odd width for MPEG-4", ZRLIB_FORMAT_MPEG4, odd}};
  for (auto &c : cases) {
    TCZREncoder e = zrlib_encoder_create(c.Format);
    Blob b;
    EXPECT_LT(zrlib_encoder_process(e, &b, &WriteBlob, c.Image, 0), 0) << c.Name;
    // Counts the calls of the writer, not the bytes, so even an empty write before the failure
    // would be noticed.
    EXPECT_EQ(b.Calls, 0) << c.Name;
    zrlib_encoder_destroy(&e);
  }
  zrlib_zrimage_destroy(empty);
  zrlib_zrimage_destroy(odd);
}

// The decoder's settings come as a structured-data stream; malformed ones leave it failing until a good one.
TEST_F(ZRLibCodec, DecoderConfigurationIsReadStrictly) {
  // The expected widths below come from this width of 32: 16 at scale 2, 32 without a setting, 8
  // at scale 4, and 10 at scale 3, as 32 / 3 is rounded down.
  Source src(1, 32, 16);
  Bytes frame = EncodeAll(ZRLIB_FORMAT_LAYERED, Stream().End(), src.Images, {})[0];
  Bytes good = DecoderConfig(2, kPixYUY2);
  Bytes cut = good;
  cut.pop_back(); // no terminator
  Bytes longItem = Stream().Int("ScaleDown", 2).End();
  // Offset 11 is the low byte of the payload length: one type byte, one byte of name length and
  // the nine letters of "ScaleDown" come before it. The length changes from 4 to 127, far more
  // than the stream holds.
  longItem[11] = 0x7F; // item length beyond the end
  struct Case {
    const char *Name;
    Bytes Config;
    int32_t Rc;
    int32_t Width; // of the decoded picture, 0 for no picture
  } cases[] = {
      {"both items", good, ZRLIB_OK, 16},
      {"defaults", Stream().End(), ZRLIB_OK, 32},
      {"names without regard to case, other items skipped",
       Stream().Item('S', "Name", {'a', 'b'}).Item('@', "Sub", {0}).Int("scaledown", 4).End(), ZRLIB_OK, 8},
      {"ScaleDown may be 3", DecoderConfig(3, kPixYUY2), ZRLIB_OK, 10},
      {"no terminator", cut, ZRLIB_E_FORMAT, 0},
      {"item longer than the stream", longItem, ZRLIB_E_FORMAT, 0},
      {"32-bit item of two bytes", Stream().Item('I', "ScaleDown", {2, 0}).End(), ZRLIB_E_FORMAT, 0},
      {"32-bit item of eight bytes", Stream().Item('I', "ScaleDown", {2, 0, 0, 0, 0, 0, 0, 0}).End(), ZRLIB_E_FORMAT, 0},
      {"name beyond the end", Bytes{'I', 200, 'S'}, ZRLIB_E_FORMAT, 0},
      {"text where a number belongs", Stream().Item('S', "ScaleDown", {'2'}).End(), ZRLIB_E_FORMAT, 0},
      {"scale 0", DecoderConfig(0, kPixYUY2), ZRLIB_E_ARGUMENT, 0},
      {"pixel format 9", DecoderConfig(1, kPixNV12), ZRLIB_E_UNSUPPORTED, 0},
      {"pixel format 6", DecoderConfig(1, 6), ZRLIB_E_UNSUPPORTED, 0},
      {"empty", Bytes{}, ZRLIB_E_ARGUMENT, 0},
  };
  for (auto &c : cases) {
    TCZRDecoder d = zrlib_decoder_create(ZRLIB_FORMAT_LAYERED);
    TCZRMemBuffer buf = Buffer(c.Config);
    EXPECT_EQ(zrlib_decoder_config(d, &buf), c.Rc) << c.Name;
    int32_t rc = 0;
    TCZRImage image = Decode(d, frame, &rc);
    AVFrame *f = zrlib_zrimage_get_avframe(image);
    // A failed decode leaves no AVFrame, which counts as width 0. A refused configuration
    // therefore must not fall back to the defaults, as that would give a width of 32.
    EXPECT_EQ(f ? f->width : 0, c.Width) << c.Name;
    EXPECT_EQ(rc == ZRLIB_OK, c.Width != 0) << c.Name;
    zrlib_zrimage_destroy(image);
    zrlib_decoder_destroy(&d);
  }
  TCZRDecoder d = zrlib_decoder_create(ZRLIB_FORMAT_LAYERED);
  EXPECT_EQ(zrlib_decoder_config(d, nullptr), ZRLIB_E_ARGUMENT);
  EXPECT_EQ(zrlib_decoder_config(nullptr, nullptr), ZRLIB_E_ARGUMENT);
  zrlib_decoder_destroy(&d);
}

TEST_F(ZRLibCodec, EncoderConfigurationRejectsValuesOutOfRange) {
  // Each configuration has a single defect. Several values lie just outside their range, such as
  // five layers or a width one above 16384; the last one is a lone byte that is no complete
  // stream.
  for (auto &cfg : {Stream().Int("Quality ", 0).End(), Stream().Int("Layers", 5).End(),
                    Stream().Int("Width", 16385).End(), Stream().Int("GOPSize", 0).End(), Bytes{1}}) {
    TCZREncoder e = zrlib_encoder_create(ZRLIB_FORMAT_LAYERED);
    TCZRMemBuffer buf = Buffer(cfg);
    EXPECT_LT(zrlib_encoder_config(e, &buf), 0);
    TCZRImage image = MakeImage(kPixYUY2, 8, 8, 1);
    Blob b;
    // The image is a valid one, so this failure comes from the refused configuration: the encoder
    // does not go on with default settings.
    EXPECT_LT(zrlib_encoder_process(e, &b, &WriteBlob, image, 0), 0);
    zrlib_zrimage_destroy(image);
    zrlib_encoder_destroy(&e);
  }
}

} // namespace

} // namespace zr_lib_codec_test
