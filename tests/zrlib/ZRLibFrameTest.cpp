// Frame information, layer counts and sizes, and the splitting and joining of layers.
#include "tests/zrlib/ZRLibTestUtil.h"

namespace {

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace zr_lib_frame_test {
using namespace zrtest;

struct Info {
  int32_t Rc, W, H, Format, Id, Type, PayloadSize;
  uint8_t Kind;
  const void *Payload;
};

// ASize is separate from the vector's own size so that a test can announce fewer bytes than the
// buffer holds. Payload points into AFrame, so the frame must outlive the returned Info.
Info FrameInfo(const Bytes &AFrame, uint32_t ASize) {
  // Zeroed first, so an out value that the call leaves unwritten reads as 0 or null and not as
  // stack garbage.
  Info i{};
  i.Rc = zrlib_getFrameInfo2(AFrame.data(), ASize, &i.W, &i.H, &i.Format, &i.Id, &i.Kind, &i.Type, &i.Payload,
                             &i.PayloadSize);
  return i;
}
Info FrameInfo(const Bytes &AFrame) { return FrameInfo(AFrame, uint32_t(AFrame.size())); }

uint32_t U32(const Bytes &B, size_t AOffset) {
  // The lowest byte comes first. The top byte is widened to unsigned before its shift, since a
  // byte of 0x80 or more, promoted to int, would reach the sign bit. The caller must make sure
  // that AOffset + 3 is inside B.
  return B[AOffset] | B[AOffset + 1] << 8 | B[AOffset + 2] << 16 | uint32_t(B[AOffset + 3]) << 24;
}

// One layered frame of a YUY2 picture.
Bytes LayeredFrame(int32_t AFormat, int32_t ALayers, int32_t AWidth, int32_t AHeight, uint32_t ASeed = 1) {
  TCZRImage image = MakeImage(kPixYUY2, AWidth, AHeight, ASeed);
  // EncodeAll creates a new encoder on every call, so this frame is the first of its stream and
  // depends on no earlier one, in the delta format too.
  Bytes frame = EncodeAll(AFormat, Stream().Int("Layers", ALayers).End(), {image}, {1})[0];
  zrlib_zrimage_destroy(image);
  return frame;
}

// Returns four entries whatever the layer count, with those of absent layers empty, so callers
// index freely but must trim the list before composing. ACount receives the library's answer: the
// number of layers, or a negative error code.
std::vector<Bytes> Decompose(const Bytes &AFrame, int32_t &ACount) {
  Blob b[4];
  TCZRMemBuffer buf = Buffer(AFrame);
  ACount = zrlib_decomposeToLayers(&buf, &b[0], &b[1], &b[2], &b[3], &WriteBlob);
  std::vector<Bytes> out;
  for (auto &x : b) out.push_back(x.Data);
  return out;
}

int32_t Compose(const std::vector<Bytes> &ALayers, Blob &AOut) {
  std::vector<TCZRMemBuffer> bufs;
  for (auto &l : ALayers) bufs.push_back(Buffer(l));
  // Pointers are taken in a second pass, once bufs has its final size. Taken while it was still
  // growing, they would dangle as soon as the vector moved its elements.
  std::vector<PCZRMemBuffer> ptrs;
  for (auto &b : bufs) ptrs.push_back(&b);
  return zrlib_composeFromLayers(&AOut, &WriteBlob, ptrs.data(), int32_t(ptrs.size()));
}

class ZRLibFrames : public ZRLibTest {};

// What the layer walk's callback does the first time it is called (see LayerWalkSurvivesWhatItsCallbackDoes).
std::function<void()> gOnFirstLayer;
void WriteBlobAndAct(void *AContext, const void *ASource, int32_t ACount) {
  // The layer is stored before the action runs, because the action may free or overwrite the
  // memory that the walk is working on.
  WriteBlob(AContext, ASource, ACount);
  // The exchange empties the global before the call, so the action runs once and later layers are
  // just written. It also keeps the running function alive in a temporary.
  if (gOnFirstLayer) std::exchange(gOnFirstLayer, nullptr)();
}

TEST_F(ZRLibFrames, LayerWalkSurvivesWhatItsCallbackDoes) {
  // The decomposition hands each layer to the callback in turn. While it writes the first layer, the callback
  // frees the frame being walked, overwrites it, or decomposes another frame; the later layers still come out
  // of the frame as it was given (the address sanitizer sees any read of the freed frame).
  const Bytes original = LayeredFrame(ZRLIB_FORMAT_LAYERED, 3, 64, 48, 5);
  int32_t count = 0;
  // The reference result comes from an undisturbed walk over the same bytes.
  const std::vector<Bytes> expected = Decompose(original, count);
  ASSERT_EQ(count, 3);
  enum TAct { FreeTheFrame, OverwriteTheFrame, WalkAnotherFrame };
  for (TAct act : {FreeTheFrame, OverwriteTheFrame, WalkAnotherFrame}) {
    SCOPED_TRACE(int(act));
    // On the heap, so that the callback can really free it in the middle of the walk.
    auto *frame = new Bytes(original);
    TCZRMemBuffer buffer = Buffer(*frame);
    const Bytes other = LayeredFrame(ZRLIB_FORMAT_LAYERED, 2, 32, 16, 9);
    std::vector<Bytes> nested;
    switch (act) {
    // Clearing the pointer makes the delete at the end of the loop body harmless for this case,
    // while the other two cases still need it.
    case FreeTheFrame: gOnFirstLayer = [&] { delete frame, frame = nullptr; }; break;
    // The memory stays valid here, so a late read would not trip the sanitizer; it would show up
    // as 0xEE bytes in the comparison below.
    case OverwriteTheFrame: gOnFirstLayer = [&] { std::fill(frame->begin(), frame->end(), uint8_t(0xEE)); }; break;
    case WalkAnotherFrame:
      gOnFirstLayer = [&] {
        int32_t n = 0;
        // The inner walk uses the plain WriteBlob, and its two-layer frame differs in size and
        // seed, so state shared between the walks would spoil one of the results.
        nested = Decompose(other, n);
      };
      break;
    }
    Blob b[4];
    EXPECT_EQ(zrlib_decomposeToLayers(&buffer, &b[0], &b[1], &b[2], &b[3], &WriteBlobAndAct), 3);
    EXPECT_FALSE(gOnFirstLayer) << "the callback acted";
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(b[i].Data, expected[size_t(i)]) << i;
      // Three layers fill the first three blocks with one call apiece; the fourth block is never
      // called and matches the empty fourth entry of expected.
      EXPECT_EQ(b[i].Calls, i < 3 ? 1 : 0) << i;
    }
    if (act == WalkAnotherFrame) {
      // The second layer of the two-layer frame arrived, so the inner walk ran to its end inside
      // the outer one.
      EXPECT_FALSE(nested[1].empty());
    }
    delete frame;
  }
}

TEST_F(ZRLibFrames, InfoOfAMakerFrame) {
  Bytes frame = LayeredFrame(ZRLIB_FORMAT_LAYERED, 3, 64, 48);
  Info i = FrameInfo(frame);
  EXPECT_EQ(i.Rc, ZRLIB_OK);
  EXPECT_EQ(i.W, 64);
  EXPECT_EQ(i.H, 48);
  EXPECT_EQ(i.Format, ZRLIB_FORMAT_LAYERED);
  EXPECT_EQ(i.Type, ZRLIB_FRAME_KEY);
  EXPECT_EQ(i.Kind, 1);
  // The payload starts right behind the 112-byte header and runs to the end of the frame, as the
  // next check confirms.
  EXPECT_EQ(static_cast<const uint8_t *>(i.Payload) - frame.data(), 112);
  EXPECT_EQ(size_t(i.PayloadSize), frame.size() - 112);
  // Every out value may be left out.
  EXPECT_EQ(zrlib_getFrameInfo2(frame.data(), uint32_t(frame.size()), nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
            ZRLIB_OK);
}

TEST_F(ZRLibFrames, AnythingElseIsUnknownWithAnEmptyPayloadAtItsStart) {
  Bytes frame = LayeredFrame(ZRLIB_FORMAT_LAYERED, 1, 16, 16);
  Bytes frm = {'F', 'R', 'M', 1, 0x02, 0x80, 0, 0, 0x40, 0, 0x30, 0, 0, 0, 0, 0, 9, 9, 9};
  Bytes zeros(200, 0);
  // Works on a copy, so every case differs from a good frame in its own damage alone.
  auto damaged = [&](size_t AOffset, uint8_t AValue) {
    Bytes b = frame;
    b[AOffset] = AValue;
    return b;
  };
  // Multi-byte fields are stored low byte first: width 16385 is 0x4001, so offset 16 gets 0x01 and
  // offset 17 gets 0x40. The "no bytes" case holds one byte but announces none, because data() of
  // an empty vector may be null and the payload check needs a real address.
  struct Case {
    const char *Name;
    Bytes Data;
    uint32_t Size;
  } cases[] = {
      {"FRM header", frm, uint32_t(frm.size())},
      {"zeros", zeros, 200},
      {"cut inside the header", frame, 111},
      {"cut inside the payload", frame, uint32_t(frame.size() - 1)},
      {"version 3", damaged(0, 3), uint32_t(frame.size())},
      {"width 0", [&] { Bytes b = damaged(16, 0); b[17] = 0; return b; }(), uint32_t(frame.size())},
      {"width 16385", [&] { Bytes b = damaged(16, 0x01); b[17] = 0x40; return b; }(), uint32_t(frame.size())},
      {"code 0x8000", [&] { Bytes b = damaged(24, 0); b[25] = 0x80; return b; }(), uint32_t(frame.size())},
      {"five layers", damaged(28, 5), uint32_t(frame.size())},
      {"layer sizes not adding up", damaged(32, uint8_t(frame[32] + 1)), uint32_t(frame.size())},
      {"no bytes", Bytes(1, 0), 0},
  };
  for (auto &c : cases) {
    Info i = FrameInfo(c.Data, c.Size);
    EXPECT_EQ(i.Rc, ZRLIB_E_FORMAT) << c.Name;
    EXPECT_EQ(i.Format, -1) << c.Name;
    EXPECT_EQ(i.W, 0) << c.Name;
    EXPECT_EQ(i.H, 0) << c.Name;
    // Even on failure the payload pointer is set, to the start of the input, and its size of 0
    // tells the caller that nothing may be read there.
    EXPECT_EQ(i.Payload, c.Data.data()) << c.Name;
    EXPECT_EQ(i.PayloadSize, 0) << c.Name;
    TCZRMemBuffer buf{c.Data.data(), c.Size};
    // The layer count reports an unknown frame as 0, not as a negative error code.
    EXPECT_EQ(zrlib_getLayerCount(&buf), 0) << c.Name;
  }
  // A null frame counts as an unknown format and not as a bad argument, even with a size that
  // claims 500 bytes.
  EXPECT_EQ(zrlib_getFrameInfo2(nullptr, 500, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            ZRLIB_E_FORMAT);
}

TEST_F(ZRLibFrames, AJpegFrameIsAWrappedJpeg) {
  TCZRImage image = MakeImage(kPixYUY2, 32, 24, 3);
  Bytes frame =
      EncodeAll(ZRLIB_FORMAT_JPEG, Stream().Int("Width", 32).Int("Height", 24).Int("Quality ", 85).End(), {image},
                {0})[0];
  zrlib_zrimage_destroy(image);
  ASSERT_GE(frame.size(), 112u);
  EXPECT_LE(U32(frame, 0), 2u);
  EXPECT_EQ(U32(frame, 8), 112u);
  EXPECT_EQ(frame[24] | frame[25] << 8, 3);
  // FF D8 is the start-of-image marker of JPEG, so the picture follows the 112-byte header
  // directly.
  EXPECT_EQ(frame[112], 0xFF);
  EXPECT_EQ(frame[113], 0xD8);
  Info i = FrameInfo(frame);
  EXPECT_EQ(i.Format, ZRLIB_FORMAT_JPEG);
  EXPECT_EQ(i.Kind, 0);
  EXPECT_EQ(size_t(i.PayloadSize), frame.size() - 112);
}

TEST_F(ZRLibFrames, LayerCountAndSizesMatchTheBlocksOfDecompose) {
  for (int n = 1; n <= 4; ++n) {
    Bytes frame = LayeredFrame(ZRLIB_FORMAT_LAYERED, n, 40, 24, uint32_t(n));
    TCZRMemBuffer buf = Buffer(frame);
    EXPECT_EQ(zrlib_getLayerCount(&buf), n);
    // No size can be -7, so an entry that still holds it was not written.
    int32_t sizes[4] = {-7, -7, -7, -7};
    ASSERT_EQ(zrlib_getLayerSizes(&buf, sizes, 4), n);
    int32_t count = 0;
    std::vector<Bytes> layers = Decompose(frame, count);
    ASSERT_EQ(count, n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(size_t(sizes[i]), layers[size_t(i)].size()) << n << " " << i;
    for (int i = n; i < 4; ++i) EXPECT_EQ(sizes[i], -7) << "written past the layer count";
    if (n == 1) {
      EXPECT_EQ(layers[0], frame) << "a one-layer frame is its own layer";
    }
    // A layer without an output block is built and left out; the others are written as before.
    Blob even[2];
    TCZRMemBuffer again = Buffer(frame);
    // The return value stays n although outputs are missing. With n = 3 the first and third layers
    // are written, and even[1] receives the layer with index 2; with n = 2 the second layer is
    // skipped and even[1] is not passed.
    EXPECT_EQ(zrlib_decomposeToLayers(&again, &even[0], nullptr, n > 2 ? &even[1] : nullptr, nullptr, &WriteBlob), n);
    EXPECT_EQ(even[0].Data, layers[0]) << n;
    if (n > 2) EXPECT_EQ(even[1].Data, layers[2]) << n;
  }
}

TEST_F(ZRLibFrames, LayerSizesStopAtTheCapacity) {
  Bytes frame = LayeredFrame(ZRLIB_FORMAT_LAYERED, 4, 64, 64);
  TCZRMemBuffer buf = Buffer(frame);
  int32_t sizes[4] = {-7, -7, -7, -7};
  // The answer is the number of sizes written, here the capacity of 2, and not the frame's layer
  // count of 4.
  EXPECT_EQ(zrlib_getLayerSizes(&buf, sizes, 2), 2);
  // A layer has to be larger than the 112 bytes that a header alone takes.
  EXPECT_GT(sizes[0], 112);
  EXPECT_GT(sizes[1], 112);
  EXPECT_EQ(sizes[2], -7);
  EXPECT_EQ(sizes[3], -7);
  // A null array is accepted as long as the capacity of 0 leaves nothing to write; with a capacity
  // of 4 it is an argument error.
  EXPECT_EQ(zrlib_getLayerSizes(&buf, nullptr, 0), 0);
  EXPECT_EQ(zrlib_getLayerSizes(&buf, nullptr, 4), ZRLIB_E_ARGUMENT);
}

TEST_F(ZRLibFrames, ComposeOfDecomposeGivesTheFrameByteForByte) {
  for (int32_t format : {ZRLIB_FORMAT_LAYERED, ZRLIB_FORMAT_DELTA})
    for (int n = 1; n <= 4; ++n)
      for (auto [w, h] : {std::pair{64, 48}, std::pair{37, 23}}) {
        Bytes frame = LayeredFrame(format, n, w, h, uint32_t(n * 7 + w));
        int32_t count = 0;
        std::vector<Bytes> layers = Decompose(frame, count);
        ASSERT_EQ(count, n);
        // Drops the empty entries that Decompose returns for absent layers, which would otherwise
        // be passed on as layers.
        layers.resize(size_t(n));
        Blob out;
        ASSERT_EQ(Compose(layers, out), ZRLIB_OK) << CountingFrames::Get().LastLog();
        EXPECT_EQ(out.Data, frame) << format << " " << n << " " << w;
        // A frame made of the first layers only keeps the full size and layer count.
        for (int used = 1; used < n; ++used) {
          Blob part;
          ASSERT_EQ(Compose({layers.begin(), layers.begin() + used}, part), ZRLIB_OK);
          Info i = FrameInfo(part.Data);
          EXPECT_EQ(i.W, w);
          EXPECT_EQ(i.H, h);
          TCZRMemBuffer buf = Buffer(part.Data);
          EXPECT_EQ(zrlib_getLayerCount(&buf), n);
          int32_t sizes[4] = {-7, -7, -7, -7};
          ASSERT_EQ(zrlib_getLayerSizes(&buf, sizes, 4), n);
          for (int k = 0; k < n; ++k) EXPECT_EQ(sizes[k], k < used ? int32_t(layers[size_t(k)].size()) : 0);
          int32_t again = 0;
          std::vector<Bytes> back = Decompose(part.Data, again);
          EXPECT_EQ(again, used);
          for (int k = 0; k < used; ++k) EXPECT_EQ(back[size_t(k)], layers[size_t(k)]);
        }
      }
}

TEST_F(ZRLibFrames, ComposeRefusesLayersThatDoNotBelongTogether) {
  Bytes a = LayeredFrame(ZRLIB_FORMAT_LAYERED, 3, 64, 48, 1);
  Bytes b = LayeredFrame(ZRLIB_FORMAT_LAYERED, 3, 80, 48, 2);
  int32_t count = 0;
  // The two frames have different widths, 64 and 80, so a layer of one cannot complete the other.
  std::vector<Bytes> la = Decompose(a, count), lb = Decompose(b, count);
  Bytes damaged = la[1];
  // Flipping one bit always changes the byte, whatever its value, and the length stays right, so
  // only a check of the contents can notice it.
  damaged.back() ^= 1;
  struct Case {
    const char *Name;
    std::vector<Bytes> Layers;
  } cases[] = {
      {"out of order", {la[1], la[0]}},
      {"layers of two frames", {la[0], lb[1]}},
      {"a damaged layer", {la[0], damaged}},
      {"a whole frame as a layer", {la[0], a}},
      {"no layers", {}},
      {"five layers", {la[0], la[1], la[2], la[0], la[1]}},
  };
  for (auto &c : cases) {
    Blob out;
    EXPECT_LT(Compose(c.Layers, out), 0) << c.Name;
    // The refusal comes before the first write, so a caller never receives part of a frame.
    EXPECT_EQ(out.Calls, 0) << c.Name;
  }
}

TEST_F(ZRLibFrames, DecomposeRefusesADamagedFrameAndWritesNothing) {
  Bytes frame = LayeredFrame(ZRLIB_FORMAT_LAYERED, 2, 32, 32);
  // One damaged byte lies inside the 112-byte header and the other is the last of the payload, so
  // both areas have to be verified before the first layer is handed out.
  for (size_t at : {size_t(12), frame.size() - 1}) {
    Bytes b = frame;
    b[at] ^= 0x10;
    int32_t count = 0;
    std::vector<Bytes> layers = Decompose(b, count);
    EXPECT_LT(count, 0) << at;
    for (auto &l : layers) EXPECT_TRUE(l.empty());
  }
}

} // namespace

} // namespace zr_lib_frame_test
