// The decoder fixtures: elementary streams made by ffmpeg's encoders at build time (make_fixtures.sh), split
// into packets with libavformat, the frame MD5s ffmpeg decodes from them, and frame records around packets.
#pragma once
#include <gtest/gtest.h>
#include <sched.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/video/VideoTestUtil.h"
#include "video/ZRVideoMonitoring.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
}

namespace videotest {

// While it lives, the calling thread (and the threads it starts) may run on one core only: ffmpeg then opens
// its decoders without slice threads, which makes tests that open many decoders fast.
class TOneCore {
public:
  TOneCore() {
    FValid = sched_getaffinity(0, sizeof FSaved, &FSaved) == 0;
    if (!FValid) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &FSaved)) {
        CPU_SET(c, &one);
        break;
      }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~TOneCore() {
    if (FValid) sched_setaffinity(0, sizeof FSaved, &FSaved);
  }
  TOneCore(const TOneCore &) = delete;
  TOneCore &operator=(const TOneCore &) = delete;

private:
  cpu_set_t FSaved;
  bool FValid = false;
};

inline std::string FixturePath(const std::string &AName) { return std::string(KORVANE_VIDEO_FIXTURES) + "/" + AName; }

inline bool FixtureExists(const std::string &AName) {
  std::ifstream f(FixturePath(AName));
  return f.good();
}

struct Packet {
  Bytes Data;
  bool Key = false;
};

// The packets of an elementary stream, one per picture, as ffmpeg's demuxer and parser split it. A packet is
// a key packet when ffmpeg decodes it into an intra picture (raw demuxers mark every packet of some formats).
inline std::vector<Packet> ReadPackets(const std::string &AName) {
  std::vector<Packet> packets;
  AVFormatContext *fmt = nullptr;
  if (avformat_open_input(&fmt, FixturePath(AName).c_str(), nullptr, nullptr) < 0) return packets;
  AVCodecContext *ctx = nullptr;
  if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams > 0) {
    const AVCodec *codec = avcodec_find_decoder(fmt->streams[0]->codecpar->codec_id);
    ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[0]->codecpar);
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
      bool key = false;
      if (avcodec_send_packet(ctx, pkt) >= 0 && avcodec_receive_frame(ctx, frame) >= 0) {
        key = frame->pict_type == AV_PICTURE_TYPE_I;
        av_frame_unref(frame);
      }
      packets.push_back(Packet{Bytes(pkt->data, pkt->data + pkt->size), key});
      av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  }
  avformat_close_input(&fmt);
  return packets;
}

// The MD5 column of a framemd5 file.
inline std::vector<std::string> ReadFrameMD5(const std::string &AName) {
  std::vector<std::string> sums;
  std::ifstream f(FixturePath(AName));
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string sum = line.substr(comma + 1);
    sum.erase(0, sum.find_first_not_of(' '));
    sums.push_back(sum);
  }
  return sums;
}

// The MD5 of a picture's planes with packed rows, as framemd5 computes it.
inline std::string PictureMD5(const ZRPtr<IZRImage> &AImage) {
  const Bytes planes = PackedPlanes(AImage);
  uint8_t digest[16];
  av_md5_sum(digest, planes.data(), int(planes.size()));
  char text[33];
  for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

inline ZRPtr<IZRMem> MemOfBytes(const Bytes &ABytes) {
  ZRPtr<IZRMem> mem = NewZRMem();
  CopyToZRMem(mem, ABytes.data(), int32_t(ABytes.size()));
  return mem;
}

inline void PutLE(Bytes &ABytes, size_t AAt, uint32_t AValue, int ACount) {
  for (int i = 0; i < ACount; ++i) ABytes[AAt + size_t(i)] = uint8_t(AValue >> (8 * i));
}

// A packet behind the 16-byte custom header.
inline Bytes CustomFrameBytes(int32_t ACode, int32_t AWidth, int32_t AHeight, const Bytes &APayload) {
  Bytes b(16 + APayload.size(), 0);
  b[0] = 'F';
  b[1] = 'R';
  b[2] = 'M';
  b[3] = 1;
  PutLE(b, 4, uint32_t(ACode), 4);
  PutLE(b, 8, uint32_t(AWidth), 2);
  PutLE(b, 10, uint32_t(AHeight), 2);
  std::copy(APayload.begin(), APayload.end(), b.begin() + 16);
  return b;
}

// A JPEG picture behind the 112-byte wrapper.
inline Bytes WrappedJPEGBytes(const Bytes &AJPEG) {
  Bytes b(112, 0);
  PutLE(b, 0, 1, 4);
  PutLE(b, 8, 112, 4);
  PutLE(b, 24, 3, 2);
  b.insert(b.end(), AJPEG.begin(), AJPEG.end());
  return b;
}

// A maker frame of one layer around a payload (the shape of formats 5 and 6).
inline Bytes MakerFrameBytes(uint16_t ACode, uint32_t AWidth, uint32_t AHeight, const Bytes &APayload, bool AKey) {
  Bytes b(112, 0);
  PutLE(b, 0, 2, 4);
  b[4] = 'Z';
  b[5] = 'R';
  b[6] = '6';
  b[7] = 'F';
  PutLE(b, 8, 112, 4);
  PutLE(b, 12, uint32_t(APayload.size()), 4);
  PutLE(b, 16, AWidth, 4);
  PutLE(b, 20, AHeight, 4);
  PutLE(b, 24, ACode, 2);
  b[26] = AKey ? 0 : 1;
  b[27] = 1;
  b[28] = 1; // layers of the frame
  b[29] = 1; // layers present
  PutLE(b, 32, uint32_t(APayload.size()), 4);
  PutLE(b, 48, uint32_t(adler32(adler32(0, nullptr, 0), APayload.data(), uInt(APayload.size()))), 4);
  b.insert(b.end(), APayload.begin(), APayload.end());
  return b;
}

// A frame record of one compressed frame, as the stream parser reads it.
inline ZRPtr<IZRData> FrameRecord(const Bytes &AFrame, bool AKey, int32_t AFrameID, TUTCTime ATime = 0,
                                  bool AReference = true, TZRRotationType ARotation = rt0) {
  ZRPtr<IZRData> record = NewZRData();
  if (ARotation != rt0)
    record->WriteZRData("DisplaySettings")->WriteEnum("RotationType", EnumTypeInfo<TZRRotationType>(), ARotation);
  record->WriteInteger("FrameID", AFrameID);
  record->WriteBoolean("KeyFrame", AKey);
  record->WriteBoolean("ReferenceFrame", AReference);
  if (ATime != 0) record->WriteUTCTime("ImageTime", ATime);
  record->WriteZRMem("Frame", MemOfBytes(AFrame));
  return record;
}

// Builds the frames of a stream in order with a last-reference table, as the codec's parser does. A key frame
// is given the last reference frame of the chain before it, from which it takes over the decoder.
class ChainBuilder {
public:
  explicit ChainBuilder(TZRRotationType ARotation = rt0) : FRotation(ARotation) {}
  // AMetaData, when given, is the record's "MetaData" item.
  ZRPtr<IZRVideoFrame> Add(const Bytes &AFrame, bool AKey, bool AReference = true,
                           const ZRPtr<IZRData> &AMetaData = nullptr) {
    TGUID site, camera;
    ZRPtr<IZRVideoFrame> previous = AKey ? FTable.GetLastReferenceFrameForTemporalID(0) : nullptr;
    ZRPtr<IZRData> record = FrameRecord(AFrame, AKey, FNextID, 0, AReference, FRotation);
    if (AMetaData) record->WriteZRData("MetaData", AMetaData);
    ZRPtr<IZRVideoFrame> frame = CreateVideoFrameFromZRData(GetVideoFramePool(), record, site, camera, &FTable, 0,
                                                            FNextID - 1, false, 0, 0, 0.0, previous);
    ++FNextID;
    FTable.SetReferenceFrame(frame);
    return frame;
  }

private:
  TZRRotationType FRotation;
  TZRLastReferenceFramesForTemporalIDs FTable;
  int32_t FNextID = 0;
};

// Every frame of a stream built before any is decoded.
inline std::vector<ZRPtr<IZRVideoFrame>> BuildChain(const std::vector<Bytes> &AFrames, const std::vector<bool> &AKeys,
                                                    TZRRotationType ARotation = rt0) {
  ChainBuilder builder(ARotation);
  std::vector<ZRPtr<IZRVideoFrame>> frames;
  for (size_t i = 0; i < AFrames.size(); ++i) frames.push_back(builder.Add(AFrames[i], AKeys[i]));
  return frames;
}

} // namespace videotest
