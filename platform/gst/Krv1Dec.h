// krv1dec: a GStreamer video decoder of KRV1 streams that hosts the installed KRV1 driver through the
// video-compression manager (platform/vfw, ICOpen and the ICDecompress calls). It never links the codec:
// the viewer and any GStreamer program in one process share the one loaded driver and its instance registry.
//
// The element is a GstVideoDecoder:
//  - start opens one decompress instance (ICOpen of "vidc.KRV1"); it closes only when the element goes to
//    NULL, so its position in the driver's registry (read-only property "instance-index") holds while a
//    player pauses, stops at READY or seeks.
//  - set_format takes the stream's size from the properties "width", "height" and "bit-count", else from
//    the "strf" of the AVI file that an upstream URI query names (AviStreamFormat.h); it queries the
//    driver, asks it for its output format (a driver may shrink the picture) and begins a session with a
//    32-bit top-down output: caps video/x-raw, format=BGRx.
//  - handle_frame sends one ICM_DECOMPRESS per sample, with biSizeImage of both headers set to the size of
//    the buffer handed over. Its PTS is its DTS (a demuxer gives non-key samples a DTS only). A decode-only
//    frame goes with ICDECOMPRESS_PREROLL and a 0-byte sample with ICDECOMPRESS_NULLFRAME, and neither
//    leaves the element. A frame already too late for downstream by QoS (the base class would drop it once
//    drawn) is not drawn: it goes with ICDECOMPRESS_PREROLL, so the driver keeps its decoding chain, and is
//    dropped. Drawing it first is what made a player that falls behind show almost nothing: every late
//    frame cost a whole render, which made the next frame later still. Only a frame the driver answers
//    ICERR_OK for is pushed: any other answer drops it.
//  - the read-only property "stats" counts, since the element started: "drawn" (frames the driver drew) and
//    "late" (late frames only decoded and dropped). No frame is sent with ICDECOMPRESS_HURRYUP: a frame is
//    either in time and drawn, or late and only decoded.
// Every callback runs behind GstCallGuard. Nothing here has a UI; the element works without a display.
#pragma once
#include <gst/gst.h>

// The element's GType, registered with GObject on first use.
GType krv1dec_get_type();

// Registers the element "krv1dec" at ARank: with APlugin from a plugin's init, or with nil statically in
// a host program (the viewer registers it so at GST_RANK_PRIMARY, without the plugin file).
gboolean RegisterKrv1Dec(GstPlugin *APlugin, guint ARank = GST_RANK_PRIMARY);
