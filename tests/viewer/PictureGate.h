// A gate on a player's pictures for tests that show that nothing waits for them.
#pragma once
#include <gst/gst.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "viewer/ZRAviPlayer.h"

namespace viewer_test {

// Holds back the pictures on their way into a player's video sink until it is opened, as a decoder that takes its
// time would; a flush (a seek that takes the place of the change under way) drops a picture held, as it would
// drop one being decoded.
class TPictureGate {
public:
  explicit TPictureGate(TZRAviPlayer &APlayer) : State(std::make_shared<TState>()) {
    GstElement *sink = APlayer.VideoSink();
    Pad = sink ? gst_element_get_static_pad(sink, "sink") : nullptr;
    if (sink) gst_object_unref(sink);
    if (Pad)
      Probe = gst_pad_add_probe(Pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                                OnPad, new std::shared_ptr<TState>(State),
                                [](gpointer AData) { delete static_cast<std::shared_ptr<TState> *>(AData); });
  }
  // Lets the pictures go; the probe's state lives until a call of it that runs has returned.
  ~TPictureGate() {
    Open();
    if (!Pad) return;
    gst_pad_remove_probe(Pad, Probe);
    gst_object_unref(Pad);
  }
  TPictureGate(const TPictureGate &) = delete;
  TPictureGate &operator=(const TPictureGate &) = delete;

  bool Installed() const { return Pad != nullptr; }
  // From now on pictures go through, for good.
  void Open() {
    std::lock_guard<std::mutex> l(State->Lock);
    State->Opened = true;
    State->Changed.notify_all();
  }
  // A picture is held back now.
  bool Holding() {
    std::lock_guard<std::mutex> l(State->Lock);
    return State->Holding;
  }

private:
  struct TState {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Opened = false, Flushing = false, Holding = false;
  };
  static GstPadProbeReturn OnPad(GstPad *, GstPadProbeInfo *AInfo, gpointer AData) {
    TState &s = **static_cast<std::shared_ptr<TState> *>(AData);
    std::unique_lock<std::mutex> l(s.Lock);
    if (s.Opened) return GST_PAD_PROBE_OK;
    if (GST_PAD_PROBE_INFO_TYPE(AInfo) & GST_PAD_PROBE_TYPE_EVENT_FLUSH) {
      s.Flushing = GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(AInfo)) == GST_EVENT_FLUSH_START;
      s.Changed.notify_all();
      return GST_PAD_PROBE_OK;
    }
    s.Holding = true;
    s.Changed.wait(l, [&] { return s.Opened || s.Flushing; });
    s.Holding = false;
    return s.Opened ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
  }
  std::shared_ptr<TState> State;
  GstPad *Pad = nullptr;
  gulong Probe = 0;
};

} // namespace viewer_test
