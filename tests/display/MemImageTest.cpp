#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <zlib.h>

#ifndef __has_feature
#define __has_feature(x) 0
#endif

#include "display/ZRDisplayUtils.h"
#include "tests/AllocFailure.h"

namespace {

// A counting image (4-byte pixels) of one row with the given counts.
TZRMemImage Counts(std::vector<uint32_t> AValues) {
  TZRMemImage m;
  CreateMemImage(m, int32_t(AValues.size()), 1);
  m.FIsBinary = false;
  m.FPixelSizeInByte = 4;
  m.FScanLine = int32_t(AValues.size()) * 4;
  m.FBits.assign(1, TZRMemImageLayer(AValues.size() * 4));
  std::memcpy(m.FBits[0].Data(), AValues.data(), AValues.size() * 4);
  return m;
}

TZRMemImage Binary(std::vector<uint8_t> AValues) {
  TZRMemImage m;
  CreateMemImage(m, int32_t(AValues.size()), 1);
  std::memcpy(m.FBits[0].Data(), AValues.data(), AValues.size());
  return m;
}

std::vector<uint32_t> Row(const TZRMemImage &AImage, int32_t ALayer) {
  std::vector<uint32_t> r;
  for (int32_t x = 0; x < AImage.FWidth; ++x) r.push_back(AImage.GetValue(x, 0, ALayer));
  return r;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t> &AData) {
  uLongf n = compressBound(uLong(AData.size()));
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, AData.data(), uLong(AData.size()), 9);
  out.resize(n);
  return out;
}

TEST(MemImageTest, CreateGivesOneZeroedBinaryLayer) {
  TZRMemImage m;
  CreateMemImage(m, 4, 3);
  ASSERT_EQ(m.LayerCount(), 1);
  EXPECT_EQ(m.FBits[0].Size(), 12u);
  EXPECT_EQ(m.FScanLine, 4);
  EXPECT_TRUE(m.FIsBinary);
  EXPECT_EQ(m.FPixelSizeInByte, 1);
  EXPECT_EQ(m.GetMaxValue(0), 0u);
  EXPECT_EQ(m.GetValue(0, 0, 3), 1u); // a layer that does not exist
  EXPECT_EQ(m.GetMaxValue(3), 0u);
  m.FBits[0].Data()[11] = 1;
  EXPECT_EQ(m.GetValue(3, 2, 0), 1u);
  m.Clear();
  EXPECT_EQ(m.GetValue(3, 2, 0), 0u);
  FreeMemImage(m);
  EXPECT_EQ(m.LayerCount(), 1);
  EXPECT_FALSE(m.FBits[0]);
}

TEST(MemImageTest, CountingOperations) {
  TZRMemImage counts = Counts({5, 5, 5});
  counts.AddBinary(Binary({1, 0, 1}));
  EXPECT_EQ(Row(counts, 0), (std::vector<uint32_t>{6, 5, 6}));

  // Another width changes nothing.
  counts.AddBinary(Binary({1, 1}));
  EXPECT_EQ(Row(counts, 0), (std::vector<uint32_t>{6, 5, 6}));

  // A binary image with two layers gives the counting image a second layer.
  TZRMemImage two = Binary({0, 1, 1});
  two.FBits.emplace_back(3);
  two.FBits[1].Data()[0] = 1;
  counts.AddBinary(two);
  ASSERT_EQ(counts.LayerCount(), 2);
  EXPECT_EQ(Row(counts, 0), (std::vector<uint32_t>{6, 6, 7}));
  EXPECT_EQ(Row(counts, 1), (std::vector<uint32_t>{1, 0, 0}));

  counts.AddBinaryToLayer(Binary({1, 1, 1}), 1);
  EXPECT_EQ(Row(counts, 1), (std::vector<uint32_t>{2, 1, 1}));
  EXPECT_EQ(counts.GetMaxValue(0), 7u);

  TZRMemImage down = Counts({5, 4, 1});
  down.DownScale(2, 0);
  EXPECT_EQ(Row(down, 0), (std::vector<uint32_t>{2, 2, 0}));

  TZRMemImage sum = Counts({1, 2, 3});
  sum.Add(Counts({10, 20, 30}));
  EXPECT_EQ(Row(sum, 0), (std::vector<uint32_t>{11, 22, 33}));
}

TEST(MemImageTest, BinaryImagesReadOneBytePixels) {
  // The last pixel of a binary layer is read as its own byte, never as four bytes past the buffer.
  TZRMemImage m = Binary({0, 0, 0, 1});
  EXPECT_EQ(m.GetValue(3, 0, 0), 1u);
  EXPECT_EQ(m.GetMaxValue(0), 1u);
}

TEST(MemImageTest, StoredFormRoundTrips) {
  TZRMemImage one;
  CreateMemImage(one, 5, 2);
  for (size_t i = 0; i < 10; ++i) one.FBits[0].Data()[i] = uint8_t(i % 2);
  ZRPtr<IZRData> data = one.SaveToZRData();
  EXPECT_FALSE(data->Exists("Layers"));
  EXPECT_EQ(data->ReadInteger("LayerCount", 0), 1);
  TZRMemImage back;
  back.LoadFromZRData(data);
  ASSERT_EQ(back.LayerCount(), 1);
  EXPECT_EQ(back.FWidth, 5);
  EXPECT_EQ(back.FScanLine, 5);
  EXPECT_EQ(std::memcmp(back.FBits[0].Data(), one.FBits[0].Data(), 10), 0);

  TZRMemImage counts = Counts({1, 70000, 3});
  counts.FBits.emplace_back(12);
  counts.FBits.emplace_back(12);
  counts.FBits[2].Data()[4] = 9;
  data = counts.SaveToZRData();
  ASSERT_TRUE(data->Exists("Layers"));
  EXPECT_EQ(data->ReadZRData(std::string_view("Layers"))->GetCount(), 2);
  TZRMemImage counts2;
  counts2.LoadFromZRData(data);
  ASSERT_EQ(counts2.LayerCount(), 3);
  EXPECT_EQ(Row(counts2, 0), (std::vector<uint32_t>{1, 70000, 3}));
  EXPECT_EQ(Row(counts2, 2), (std::vector<uint32_t>{0, 9, 0}));
}

TEST(MemImageTest, LoadRejectsSizesThatDoNotDescribeTheLayers) {
  struct Case {
    const char *Name;
    int32_t Width, Height, ScanLine, PixelSize, Layers;
  } cases[] = {
      {"negative width", -4, 2, -4, 1, 1},
      {"scan line wider than a row", 4, 2, 64, 1, 1},
      {"scan line narrower than a row", 4, 2, 4, 4, 1},
      {"pixel size 2", 4, 2, 8, 2, 1},
      {"negative layer count", 4, 2, 4, 1, -1},
      {"too many layers", 4, 2, 4, 1, ZRMemImageMaxLayers + 1},
      {"too many bytes", 65536, 65536, 65536 * 4, 4, 1},
      {"side too long", 0, 1 << 30, 0, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    ZRPtr<IZRData> data = NewZRData();
    data->WriteInteger("Width", c.Width);
    data->WriteInteger("Height", c.Height);
    data->WriteInteger("ScanLine", c.ScanLine);
    data->WriteInteger("PixelSizeInByte", c.PixelSize);
    data->WriteInteger("LayerCount", c.Layers);
    TZRMemImage m;
    CreateMemImage(m, 2, 2);
    EXPECT_THROW(m.LoadFromZRData(data), EZRMemImage);
    EXPECT_EQ(m.FWidth, 2); // left as it was
    EXPECT_EQ(m.LayerCount(), 1);
  }
}

TEST(MemImageTest, LoadZeroFillsShortAndMissingLayersAndRejectsCorruptStreams) {
  ZRPtr<IZRData> data = NewZRData();
  const std::vector<uint8_t> shortMap = Deflate({7, 7, 7});
  data->WriteRawData("Map", shortMap.data(), int32_t(shortMap.size()));
  data->WriteInteger("Width", 4);
  data->WriteInteger("Height", 2);
  data->WriteInteger("ScanLine", 4);
  data->WriteInteger("PixelSizeInByte", 1);
  data->WriteInteger("LayerCount", 2); // no "Layers" node
  TZRMemImage m;
  m.LoadFromZRData(data);
  ASSERT_EQ(m.LayerCount(), 2);
  const uint8_t expected[8] = {7, 7, 7, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(m.FBits[0].Data(), expected, 8), 0);
  EXPECT_EQ(m.GetMaxValue(1), 0u);

  // A stream longer than the layer fills the layer and stops.
  const std::vector<uint8_t> longMap = Deflate(std::vector<uint8_t>(100, 3));
  data->WriteRawData("Map", longMap.data(), int32_t(longMap.size()));
  m.LoadFromZRData(data);
  EXPECT_EQ(m.GetValue(3, 1, 0), 3u);

  const uint8_t garbage[] = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF};
  data->WriteRawData("Map", garbage, sizeof(garbage));
  EXPECT_THROW(m.LoadFromZRData(data), EZDecompressionError);
}

TEST(MemImageTest, CorruptStreamLeavesTheImageAsItWas) {
  // A form of another size whose main or further layer is no stream: the image keeps its size and every byte.
  const uint8_t garbage[] = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF};
  for (const bool inFurtherLayer : {false, true}) {
    SCOPED_TRACE(inFurtherLayer ? "further layer" : "main layer");
    ZRPtr<IZRData> data = NewZRData();
    const std::vector<uint8_t> good = Deflate(std::vector<uint8_t>(24, 5));
    data->WriteRawData("Map", inFurtherLayer ? good.data() : garbage,
                       int32_t(inFurtherLayer ? good.size() : sizeof(garbage)));
    data->WriteInteger("Width", 6);
    data->WriteInteger("Height", 4);
    data->WriteInteger("ScanLine", 6);
    data->WriteInteger("PixelSizeInByte", 1);
    data->WriteInteger("LayerCount", 2);
    data->WriteZRData("Layers")->AddRawData(garbage, int32_t(sizeof(garbage)));
    TZRMemImage m;
    CreateMemImage(m, 2, 2);
    m.FBits[0].Data()[3] = 9;
    EXPECT_THROW(m.LoadFromZRData(data), EZDecompressionError);
    EXPECT_EQ(m.FWidth, 2);
    EXPECT_EQ(m.FHeight, 2);
    EXPECT_EQ(m.FScanLine, 2);
    ASSERT_EQ(m.LayerCount(), 1);
    EXPECT_EQ(m.GetValue(1, 1, 0), 9u);
  }
}

TEST(MemImageTest, EmptyContainerLoadsAnEmptyImage) {
  TZRMemImage m;
  m.LoadFromZRData(NewZRData());
  EXPECT_EQ(m.FWidth, 0);
  EXPECT_EQ(m.LayerCount(), 1);
  EXPECT_EQ(m.GetMaxValue(0), 0u);
}


// What an image holds: geometry, layer sizes and every value.
std::vector<uint64_t> Contents(const TZRMemImage &AImage) {
  std::vector<uint64_t> r{uint64_t(AImage.FWidth), uint64_t(AImage.FHeight), uint64_t(AImage.FScanLine),
                          uint64_t(AImage.FPixelSizeInByte), uint64_t(AImage.FIsBinary), uint64_t(AImage.LayerCount())};
  for (const TZRMemImageLayer &layer : AImage.FBits) {
    r.push_back(layer.Size());
    if (layer)
      for (size_t i = 0; i < layer.Size(); ++i) r.push_back(layer.Data()[i]);
  }
  return r;
}

// Making an image and adding layers to it: an operation that cannot have its memory raises and changes
// nothing (no layer count grown without its counts, no geometry without its layer).
TEST(MemImageTest, OperationsThatRunOutOfMemoryChangeNothing) {
  TZRMemImage counts = Counts({5, 5, 5});
  TZRMemImage layered = Binary({1, 0, 1});
  layered.FBits.emplace_back(3);
  layered.FBits.emplace_back(3);
  layered.FBits[2].Data()[1] = 1;
  TZRMemImage more = Counts({1, 2, 3});
  more.FBits.emplace_back(12);
  more.FBits.emplace_back(12);
  struct TCase {
    const char *Name;
    std::function<void(TZRMemImage &)> Op;
  };
  const TCase cases[] = {
      {"CreateMemImage over an image", [](TZRMemImage &m) { CreateMemImage(m, 2, 2); }},
      {"AddBinary with more layers", [&](TZRMemImage &m) { m.AddBinary(layered); }},
      {"Add with more layers", [&](TZRMemImage &m) { m.Add(more); }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TZRMemImage m = counts;
    const std::vector<uint64_t> before = Contents(m);
    const uint64_t failures =
        test_support::ExpectFailedAllocationsChangeNothing([&] { c.Op(m); }, [&] { EXPECT_EQ(Contents(m), before); });
    EXPECT_GT(failures, 0u);
    EXPECT_NE(Contents(m), before);
    // Done whole: as many layers as the source, the source's counts added to each.
    if (std::string(c.Name) != "CreateMemImage over an image") {
      ASSERT_EQ(m.LayerCount(), 3);
      EXPECT_EQ(Row(m, 0), std::string(c.Name) == "Add with more layers" ? (std::vector<uint32_t>{6, 7, 8})
                                                                            : (std::vector<uint32_t>{6, 5, 6}));
      EXPECT_EQ(m.GetValue(1, 0, 2), std::string(c.Name) == "AddBinary with more layers" ? 1u : 0u);
    }
  }
}

// The values a caller passes at and beyond their edges: coordinates outside the image read 0 and never
// beyond the layer, layers that do not exist read 1 (max 0) or change nothing, a factor of 0 changes nothing,
// a negative side makes an image without pixels.
TEST(MemImageTest, ValuesAtAndBeyondTheirEdges) {
  TZRMemImage m = Counts({7, 9, 4});
  struct TRead {
    int32_t X, Y, Layer;
    uint32_t Value;
  };
  for (const TRead r : {TRead{0, 0, 0, 7}, TRead{2, 0, 0, 4}, TRead{3, 0, 0, 0}, TRead{-1, 0, 0, 0},
                        TRead{0, 1, 0, 0}, TRead{0, -1, 0, 0}, TRead{INT32_MIN, 0, 0, 0}, TRead{INT32_MAX, 0, 0, 0},
                        TRead{0, INT32_MAX, 0, 0}, TRead{0, 0, 1, 1}, TRead{0, 0, -1, 1}, TRead{0, 0, INT32_MIN, 1},
                        TRead{0, 0, INT32_MAX, 1}}) {
    SCOPED_TRACE(testing::Message() << r.X << ", " << r.Y << ", layer " << r.Layer);
    EXPECT_EQ(m.GetValue(r.X, r.Y, r.Layer), r.Value);
  }
  for (int32_t layer : {-1, 1, INT32_MIN, INT32_MAX}) EXPECT_EQ(m.GetMaxValue(layer), 0u) << layer;
  // One past the end of a row is not the next row's first pixel.
  TZRMemImage twoRows = Binary({1, 2, 3, 4});
  twoRows.FWidth = 2;
  twoRows.FHeight = 2;
  twoRows.FScanLine = 2;
  EXPECT_EQ(twoRows.GetValue(1, 0, 0), 2u);
  EXPECT_EQ(twoRows.GetValue(2, 0, 0), 0u);
  EXPECT_EQ(twoRows.GetValue(0, 2, 0), 0u);
  EXPECT_EQ(twoRows.GetValue(1, 1, 0), 4u);
  EXPECT_EQ(m.GetMaxValue(0), 9u);
  const std::vector<uint64_t> before = Contents(m);
  for (int32_t layer : {-1, 1, INT32_MIN, INT32_MAX}) {
    m.DownScale(2, layer);
    m.AddBinaryToLayer(Binary({1, 1, 1}), layer);
  }
  m.DownScale(0, 0);
  EXPECT_EQ(Contents(m), before);
  m.DownScale(1, 0);
  EXPECT_EQ(Contents(m), before);
  m.DownScale(UINT32_MAX, 0);
  EXPECT_EQ(Row(m, 0), (std::vector<uint32_t>{0, 0, 0}));

  struct TSize {
    int32_t Width, Height, MadeWidth, MadeHeight;
  };
  for (const TSize c : {TSize{0, 0, 0, 0}, TSize{1, 1, 1, 1}, TSize{-1, 3, 0, 3}, TSize{3, -1, 3, 0},
                        TSize{INT32_MIN, INT32_MIN, 0, 0}, TSize{0, INT32_MAX, 0, INT32_MAX}}) {
    SCOPED_TRACE(testing::Message() << c.Width << " x " << c.Height);
    TZRMemImage made;
    CreateMemImage(made, c.Width, c.Height);
    EXPECT_EQ(made.FWidth, c.MadeWidth);
    EXPECT_EQ(made.FHeight, c.MadeHeight);
    EXPECT_EQ(made.FScanLine, c.MadeWidth);
    ASSERT_EQ(made.LayerCount(), 1);
    EXPECT_EQ(made.FBits[0].Size(), size_t(c.MadeWidth) * size_t(c.MadeHeight));
    EXPECT_EQ(made.GetValue(0, 0, 0), 0u);
    EXPECT_EQ(made.GetMaxValue(0), 0u);
    // Adding an image without pixels to a counting one of the same geometry adds nothing and reads nothing.
    TZRMemImage target = made;
    target.FIsBinary = false;
    target.FPixelSizeInByte = 4;
    target.FScanLine = made.FWidth * 4;
    target.FBits.assign(1, TZRMemImageLayer(made.FBits[0].Size() * 4));
    target.AddBinary(made);
    EXPECT_EQ(target.GetMaxValue(0), 0u);
  }
  // A side too large for memory raises and leaves the image as it was (the AddressSanitizer's allocator
  // stops the program at such a request instead of answering it).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !__has_feature(address_sanitizer)
  TZRMemImage big = Counts({1, 2});
  const std::vector<uint64_t> small = Contents(big);
  EXPECT_THROW(CreateMemImage(big, INT32_MAX, INT32_MAX), EOutOfMemory);
  EXPECT_EQ(Contents(big), small);
#endif
}

} // namespace
