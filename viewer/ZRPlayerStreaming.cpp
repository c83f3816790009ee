// The GStreamer side of the player: the callbacks of the streaming threads, the clock's thread and the bus, and
// the helpers over playbin's elements (see ZRPlayerStreaming.h).
#include "viewer/ZRPlayerStreaming.h"

#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/win/DebugOutput.h"

GST_DEBUG_CATEGORY(zr_player_debug);
#define GST_CAT_DEFAULT zr_player_debug

namespace zrplayer {

namespace {

constexpr const char *DecoderFactory = "krv1dec";

// The words GStreamer gives a demultiplexer's failure, for a failure it never got to post.
std::string DemuxErrorText() {
  gchar *text = gst_error_get_message(GST_STREAM_ERROR, GST_STREAM_ERROR_DEMUX);
  std::string r = text ? text : "";
  g_free(text);
  return r;
}

// A demultiplexer whose streaming task no longer runs and which has no source pad: it stopped before it
// found a stream, and without a seek it never starts again.
bool DemuxerStopped(GstPad *ASinkPad, GstElement *ADemuxer) {
  if (gst_pad_get_task_state(ASinkPad) == GST_TASK_STARTED) return false;
  GST_OBJECT_LOCK(ADemuxer);
  const bool noPads = ADemuxer->numsrcpads == 0;
  GST_OBJECT_UNLOCK(ADemuxer);
  return noPads;
}


// A stream format in words for the user: GStreamer's name of the codec, with the media type and, where the
// container gave one, the four-character code ("ITU H.264 (video/x-h264)").
std::string FormatInWords(const GstCaps *ACaps) {
  if (!ACaps || gst_caps_is_empty(ACaps) || gst_caps_is_any(ACaps)) return "an unknown format";
  const GstStructure *s = gst_caps_get_structure(ACaps, 0);
  std::string detail = gst_structure_get_name(s);
  guint code = 0;
  gint signedCode = 0;
  if (!gst_structure_get_uint(s, "fourcc", &code) && gst_structure_get_int(s, "fourcc", &signedCode))
    code = guint(signedCode);
  std::string fourcc;
  for (int i = 0; code && i < 4; ++i) fourcc += char((code >> (8 * i)) & 0xff);
  if (!fourcc.empty() && std::all_of(fourcc.begin(), fourcc.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
    detail += ", four-character code " + fourcc;
  gchar *description = gst_pb_utils_get_codec_description(ACaps);
  const std::string name = description ? description : "";
  g_free(description);
  return name.empty() || name == gst_structure_get_name(s) ? detail : name + " (" + detail + ")";
}

// One picture from the appsink, mapped for reading as long as the object lives.
struct TGstFrame final : TZRPlayerFrame {
  GstVideoFrame Frame{};
  ~TGstFrame() override { gst_video_frame_unmap(&Frame); }
};

std::shared_ptr<TZRPlayerFrame> MakeFrame(GstSample *ASample) {
  GstVideoInfo info;
  GstCaps *caps = gst_sample_get_caps(ASample);
  GstBuffer *buffer = gst_sample_get_buffer(ASample);
  if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) return nullptr;
  auto frame = std::make_shared<TGstFrame>();
  // The frame keeps its own reference to the buffer.
  if (!gst_video_frame_map(&frame->Frame, &info, buffer, GST_MAP_READ)) return nullptr;
  frame->Width = GST_VIDEO_FRAME_WIDTH(&frame->Frame);
  frame->Height = GST_VIDEO_FRAME_HEIGHT(&frame->Frame);
  frame->Stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame->Frame, 0);
  frame->Bits = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame->Frame, 0));
  const GstSegment *segment = gst_sample_get_segment(ASample);
  if (segment && GST_BUFFER_PTS_IS_VALID(buffer)) {
    const guint64 t = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (t != GST_CLOCK_TIME_NONE) frame->PositionMs = int64_t(t / GST_MSECOND);
  }
  return frame;
}

} // namespace

void EnsureDebugCategory() {
  static std::once_flag once;
  std::call_once(once, [] {
    GST_DEBUG_CATEGORY_INIT(zr_player_debug, "zrplayer", 0, "Korvane viewer player");
    gst_pb_utils_init();
  });
}

// The audio sink: the element KORVANE_AUDIO_SINK names (a factory name, nothing parsed), else the automatic
// one when it can open a device, else a fake sink that keeps time, as on a machine without sound.
GstElement *MakeAudioSink() {
  if (const char *name = std::getenv("KORVANE_AUDIO_SINK"); name && *name) {
    if (GstElement *e = gst_element_factory_make(name, nullptr)) {
      // A named sink keeps time as a sound card does. Some sinks take buffers as fast as they come by default
      // (fakesink does), and audio that is not held to the clock drives the whole recording to its end in
      // moments.
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(e), "sync")) g_object_set(e, "sync", TRUE, nullptr);
      return e;
    }
    OutputDebugText(std::string("Player: no audio sink \"") + name + "\", using the default");
  }
  static std::once_flag once;
  static bool defaultWorks = false;
  std::call_once(once, [] {
    GstElement *probe = gst_element_factory_make("autoaudiosink", nullptr);
    if (!probe) return;
    gst_object_ref_sink(probe);
    defaultWorks = gst_element_set_state(probe, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(probe, GST_STATE_NULL);
    gst_object_unref(probe);
  });
  if (defaultWorks)
    if (GstElement *e = gst_element_factory_make("autoaudiosink", nullptr)) return e;
  GstElement *fake = gst_element_factory_make("fakesink", nullptr);
  if (fake) g_object_set(fake, "sync", TRUE, nullptr);
  return fake;
}

void ListElements(GstBin *ABin, std::vector<std::string> &ANames) {
  GstIterator *it = gst_bin_iterate_elements(ABin);
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done) {
    switch (gst_iterator_next(it, &item)) {
    case GST_ITERATOR_OK: {
      GstElement *e = GST_ELEMENT(g_value_get_object(&item));
      gchar *name = gst_element_get_name(e);
      ANames.emplace_back(name ? name : "");
      g_free(name);
      if (GST_IS_BIN(e)) ListElements(GST_BIN(e), ANames);
      g_value_reset(&item);
      break;
    }
    case GST_ITERATOR_RESYNC:
      ANames.clear();
      gst_iterator_resync(it);
      break;
    default: done = true; break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

// playbin's audio streams meet in its audio selector: the selector's input of stream AIndex, and its output
// (new references; nil without them).
GstPad *AudioSelectorInput(GstElement *APlaybin, gint AIndex) {
  GstPad *input = nullptr;
  g_signal_emit_by_name(APlaybin, "get-audio-pad", AIndex, &input);
  return input;
}

GstPad *AudioSelectorOutput(GstElement *APlaybin) {
  GstPad *input = AudioSelectorInput(APlaybin, 0);
  GstElement *selector = input ? gst_pad_get_parent_element(input) : nullptr;
  if (input) gst_object_unref(input);
  if (!selector) return nullptr;
  GstPad *output = gst_element_get_static_pad(selector, "src");
  gst_object_unref(selector);
  return output;
}

// The selector passes on the audio of stream AIndex now.
bool AudioSelectorPasses(GstElement *APlaybin, gint AIndex) {
  GstPad *input = AudioSelectorInput(APlaybin, AIndex);
  if (!input) return false;
  GstPad *active = nullptr;
  if (GstElement *selector = gst_pad_get_parent_element(input)) {
    g_object_get(selector, "active-pad", &active, nullptr);
    gst_object_unref(selector);
  }
  const bool passes = active == input;
  if (active) gst_object_unref(active);
  gst_object_unref(input);
  return passes;
}

// The tags of playbin's audio stream AIndex alone: those of stream scope that reached its selector input (a new
// list; nil without any). The recording's own tags are no stream's: AVI's stream names, for one, come joined
// there, each stream's under every stream.
GstTagList *AudioStreamTags(GstElement *APlaybin, gint AIndex) {
  GstPad *input = AudioSelectorInput(APlaybin, AIndex);
  if (!input) return nullptr;
  GstTagList *merged = nullptr;
  for (guint i = 0;; ++i) {
    GstEvent *event = gst_pad_get_sticky_event(input, GST_EVENT_TAG, i);
    if (!event) break;
    GstTagList *tags = nullptr;
    gst_event_parse_tag(event, &tags);
    if (tags && gst_tag_list_get_scope(tags) == GST_TAG_SCOPE_STREAM) {
      GstTagList *both = gst_tag_list_merge(merged, tags, GST_TAG_MERGE_REPLACE);
      if (merged) gst_tag_list_unref(merged);
      merged = both;
    }
    gst_event_unref(event);
  }
  gst_object_unref(input);
  return merged;
}

std::string TagText(const GstTagList *ATags, const char *ATag) {
  gchar *value = nullptr;
  std::string text;
  if (ATags && gst_tag_list_get_string(ATags, ATag, &value) && value) text = value;
  g_free(value);
  return text;
}

} // namespace zrplayer

// The watch of a load, on the clock's thread: a demultiplexer that stopped without a stream, or the
// deadline, fails it.
void TZRAviPlayer::TShared::WatchLoad(GstClockTime ANow) {
  if (PostLostOutcome()) return;
  std::vector<std::pair<GstPad *, GstElement *>> demuxers;
  GstClockTime deadline;
  {
    std::lock_guard<std::mutex> l(Lock);
    if (!Loading) return;
    deadline = LoadDeadline;
    for (const auto &[pad, demuxer] : Demuxers)
      demuxers.emplace_back(GST_PAD(gst_object_ref(pad)), GST_ELEMENT(gst_object_ref(demuxer)));
  }
  // GStreamer's locks are taken without ours.
  std::string why;
  for (const auto &[pad, demuxer] : demuxers) {
    if (why.empty() && zrplayer::DemuxerStopped(pad, demuxer)) {
      OutputDebugText(std::string("Player: ") + GST_OBJECT_NAME(demuxer) + " stopped before it found a stream");
      why = zrplayer::DemuxErrorText();
    }
    gst_object_unref(pad);
    gst_object_unref(demuxer);
  }
  if (why.empty() && deadline != GST_CLOCK_TIME_NONE && ANow >= deadline) why = TZRAviPlayer::LoadTimeoutReason;
  if (why.empty()) return;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> l(Lock);
    if (!SettleLoad()) return;
    ErrorPosted = true;
    generation = Generation;
  }
  PostLoadOutcome(generation, false, zrplayer::OpenErrorText, std::move(why));
}

namespace zrplayer {

namespace {

GstFlowReturn OnNewSample(GstAppSink *ASink, gpointer AData, bool APreroll) {
  return Guarded(
      "new sample",
      [&] {
        GstSample *sample = APreroll ? gst_app_sink_pull_preroll(ASink) : gst_app_sink_pull_sample(ASink);
        if (!sample) return GST_FLOW_OK;
        auto *shared = static_cast<TZRAviPlayer::TShared *>(AData);
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        const GstClockTime pts = buffer ? GST_BUFFER_PTS(buffer) : GST_CLOCK_TIME_NONE;
        if (!APreroll) shared->CountShown(pts);
        std::shared_ptr<TZRPlayerFrame> frame = MakeFrame(sample);
        gst_sample_unref(sample);
        if (!frame) return GST_FLOW_OK;
        if (pts != GST_CLOCK_TIME_NONE) frame->Caption = shared->CaptionAt(pts);
        shared->StoreFrame(std::move(frame));
        return GST_FLOW_OK;
      },
      GST_FLOW_OK);
}

// A picture leaves the video decoder: the seek under way has one (see TShared::KeyOnlySeek).
void NoteDecoded(TZRAviPlayer::TShared *AShared) {
  std::lock_guard<std::mutex> l(AShared->Lock);
  AShared->DecodedSinceFlush = true;
}

GstPadProbeReturn OnVideoDecoded(GstPad *, GstPadProbeInfo *, gpointer AData) {
  Guarded("decoded picture", [&] { NoteDecoded(static_cast<TZRAviPlayer::TShared *>(AData)); });
  return GST_PAD_PROBE_OK;
}

// A picture leaves krv1dec, right after the codec drew it and before it draws the next one: its caption is
// the one the instance gives now.
GstPadProbeReturn OnDecoded(GstPad *APad, GstPadProbeInfo *AInfo, gpointer AData) {
  Guarded("decoded picture", [&] {
    auto *s = static_cast<TZRAviPlayer::TShared *>(AData);
    NoteDecoded(s);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(AInfo);
    if (!s->CaptionOf || !buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return;
    gint index = -1;
    if (GstObject *decoder = gst_pad_get_parent(APad)) {
      g_object_get(decoder, "instance-index", &index, nullptr);
      gst_object_unref(decoder);
    }
    if (index >= 0) s->KeepCaption(GST_BUFFER_PTS(buffer), s->CaptionOf(index));
  });
  return GST_PAD_PROBE_OK;
}

// Every sample on its way into krv1dec: how far the demultiplexer has read. Non-key samples carry a DTS only.
GstPadProbeReturn OnDecoderInput(GstPad *, GstPadProbeInfo *AInfo, gpointer AData) {
  Guarded("decoder input", [&] {
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(AInfo);
    if (!buffer) return;
    const GstClockTime at = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : GST_BUFFER_DTS(buffer);
    if (at == GST_CLOCK_TIME_NONE) return;
    const GstClockTime length = GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0;
    auto *s = static_cast<TZRAviPlayer::TShared *>(AData);
    std::lock_guard<std::mutex> l(s->Lock);
    s->InputEnd = at + length;
    s->InputLength = length;
  });
  return GST_PAD_PROBE_OK;
}

// The events on their way into the video decoder: a flush starts a seek's pictures; the end of a key-frames-only
// seek that has drawn nothing is held back (see TShared::KeyOnlySeek).
GstPadProbeReturn OnDecoderEvent(GstPad *, GstPadProbeInfo *AInfo, gpointer AData) {
  bool hold = false;
  Guarded("decoder event", [&] {
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(AInfo);
    if (!event) return;
    auto *s = static_cast<TZRAviPlayer::TShared *>(AData);
    uint64_t generation, seek;
    {
      std::lock_guard<std::mutex> l(s->Lock);
      if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) s->DecodedSinceFlush = false;
      if (GST_EVENT_TYPE(event) != GST_EVENT_EOS || !s->KeyOnlySeek || s->DecodedSinceFlush) return;
      s->KeyOnlySeek = false;
      generation = s->Generation;
      seek = s->SeekId;
    }
    hold = true;
    s->PostKeyOnlySeekEmpty(generation, seek);
  });
  return hold ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// A video decoder's pictures on their way out (AOnDecoded) and the events on their way in, for the seeks that
// show key frames only: what krv1dec does there, every decoder does.
void WatchVideoDecoder(GstElement *ADecoder, TZRAviPlayer::TShared *AShared, GstPadProbeCallback AOnDecoded) {
  if (GstPad *src = gst_element_get_static_pad(ADecoder, "src")) {
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, AOnDecoded, AShared, nullptr);
    gst_object_unref(src);
  }
  if (GstPad *sink = gst_element_get_static_pad(ADecoder, "sink")) {
    gst_pad_add_probe(sink, GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                      OnDecoderEvent, AShared, nullptr);
    gst_object_unref(sink);
  }
}

} // namespace

GstFlowReturn OnPreroll(GstAppSink *ASink, gpointer AData) { return OnNewSample(ASink, AData, true); }
GstFlowReturn OnSample(GstAppSink *ASink, gpointer AData) { return OnNewSample(ASink, AData, false); }

// playbin made an element. krv1dec gets the stream's size from the file (avidemux hands the stream on without
// it) and is kept for its instance number; its pictures take their captions on their way out, and its input
// tells how far the demultiplexer has read. Every video decoder is watched for the key-frames-only seeks.
void OnElementSetup(GstElement *, GstElement *AElement, gpointer AData) {
  Guarded("element setup", [&] {
    GstElementFactory *factory = gst_element_get_factory(AElement);
    if (!factory) return;
    auto *s = static_cast<TZRAviPlayer::TShared *>(AData);
    if (g_strcmp0(GST_OBJECT_NAME(factory), DecoderFactory) != 0) {
      if (gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DECODER |
                                                        GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO))
        WatchVideoDecoder(AElement, s, OnVideoDecoded);
      return;
    }
    if (s->Width > 0 && s->Height > 0)
      g_object_set(AElement, "width", s->Width, "height", s->Height, "bit-count", s->BitCount, nullptr);
    {
      std::lock_guard<std::mutex> l(s->Lock);
      if (s->Decoder) return;
      s->Decoder = GST_ELEMENT(gst_object_ref(AElement));
    }
    WatchVideoDecoder(AElement, s, OnDecoded);
    if (GstPad *pad = gst_element_get_static_pad(AElement, "sink")) {
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnDecoderInput, s, nullptr);
      gst_object_unref(pad);
    }
  });
}

// The load's watch: the clock calls it on its own thread until the load has its outcome.
gboolean OnLoadWatch(GstClock *, GstClockTime ATime, GstClockID, gpointer AData) {
  Guarded("load watch", [&] {
    if (const auto s = static_cast<std::weak_ptr<TZRAviPlayer::TShared> *>(AData)->lock()) s->WatchLoad(ATime);
  });
  return TRUE;
}

GstBusSyncReply OnBusMessage(GstBus *, GstMessage *AMessage, gpointer AData) {
  Guarded("bus message", [&] {
    auto *s = static_cast<TZRAviPlayer::TShared *>(AData);
    switch (GST_MESSAGE_TYPE(AMessage)) {
    case GST_MESSAGE_ASYNC_DONE: {
      uint64_t generation, change;
      bool settled, changed;
      {
        std::lock_guard<std::mutex> l(s->Lock);
        s->AsyncDone = true;
        settled = s->SettleLoad();
        changed = s->ChangeEnds();
        generation = s->Generation;
        change = s->Change;
      }
      if (settled) s->PostLoadOutcome(generation, true);
      if (changed) s->PostChangeEnd(generation, change);
      break;
    }
    case GST_MESSAGE_STREAM_STATUS: {
      // A demultiplexer's streaming task enters: the load's watch keeps an eye on it.
      GstStreamStatusType type;
      GstElement *owner = nullptr;
      gst_message_parse_stream_status(AMessage, &type, &owner);
      if (type != GST_STREAM_STATUS_TYPE_ENTER || !owner || !GST_IS_PAD(GST_MESSAGE_SRC(AMessage))) break;
      const gchar *klass = gst_element_get_metadata(owner, GST_ELEMENT_METADATA_KLASS);
      if (!klass || !std::strstr(klass, "Demux")) break;
      std::lock_guard<std::mutex> l(s->Lock);
      if (s->Loading)
        s->Demuxers.emplace_back(GST_PAD(gst_object_ref(GST_MESSAGE_SRC(AMessage))),
                                 GST_ELEMENT(gst_object_ref(owner)));
      break;
    }
    case GST_MESSAGE_STEP_DONE: {
      uint64_t generation, change;
      bool changed;
      {
        std::lock_guard<std::mutex> l(s->Lock);
        s->StepDone = true;
        changed = s->ChangeEnds();
        generation = s->Generation;
        change = s->Change;
      }
      if (changed) s->PostChangeEnd(generation, change);
      break;
    }
    case GST_MESSAGE_ERROR: {
      GError *error = nullptr;
      gchar *debug = nullptr;
      gst_message_parse_error(AMessage, &error, &debug);
      std::string detail = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(AMessage))) + ": " +
                           (error ? error->message : "error") + (debug ? std::string(" (") + debug + ")" : "");
      const std::string message = error && error->message ? error->message : "";
      g_clear_error(&error);
      g_free(debug);
      OutputDebugText("Player: " + detail);
      uint64_t generation, change;
      std::string loadFailure; // the reason of a load that fails by this error
      bool loadFailed, changed, told;
      {
        std::lock_guard<std::mutex> l(s->Lock);
        s->Failed = true;
        if (s->ErrorDetail.empty()) {
          s->ErrorDetail = detail;
          s->ErrorMessage = message;
        }
        // Copied before the load is claimed: once it is, nothing may fail before its outcome is posted.
        if (s->Loading) loadFailure = s->ErrorMessage;
        loadFailed = s->SettleLoad();
        changed = s->ChangeEnds();
        // Once a load, and never for a search past damage, which tells it as the damage.
        told = !loadFailed && (s->Searching || s->ErrorPosted);
        if (!told) s->ErrorPosted = true;
        generation = s->Generation;
        change = s->Change;
      }
      // The change ends first, so that whoever waits for it goes on while the box is up.
      if (changed) s->PostChangeEnd(generation, change);
      if (loadFailed)
        s->PostLoadOutcome(generation, false, OpenErrorText, std::move(loadFailure));
      else if (!told)
        s->PostError(generation);
      break;
    }
    case GST_MESSAGE_ELEMENT: {
      // decodebin found no decoder for a stream: without a word that stream would simply be left out, a
      // video stream as a black picture whose clock runs on.
      if (!gst_is_missing_plugin_message(AMessage)) break;
      const GstStructure *st = gst_message_get_structure(AMessage);
      if (g_strcmp0(gst_structure_get_string(st, "type"), "decoder") != 0) break;
      GstCaps *caps = nullptr;
      gst_structure_get(st, "detail", GST_TYPE_CAPS, &caps, nullptr);
      const std::string format = FormatInWords(caps);
      const bool video = caps && !gst_caps_is_empty(caps) && !gst_caps_is_any(caps) &&
                         (g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/") ||
                          g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "image/"));
      if (caps) gst_caps_unref(caps);
      OutputDebugText("Player: no decoder for " + format);
      std::lock_guard<std::mutex> l(s->Lock);
      std::string &missing = video ? s->NoVideoDecoder : s->NoOtherDecoder;
      if (missing.empty()) missing = format;
      break;
    }
    case GST_MESSAGE_EOS: {
      uint64_t generation;
      {
        std::lock_guard<std::mutex> l(s->Lock);
        generation = s->Generation;
      }
      s->PostComplete(generation);
      break;
    }
    default: break;
    }
  });
  // A message the handler drops is the handler's to release: each one holds its source element, so a message
  // kept would keep the pipeline, its elements and its decoder instance alive after the player let them go.
  gst_message_unref(AMessage);
  return GST_BUS_DROP;
}

} // namespace zrplayer
