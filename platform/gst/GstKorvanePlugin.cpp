// The GStreamer plugin "korvane" (libgstkorvane.so): registers krv1dec, so that any GStreamer program plays
// KRV1 recordings through the installed KRV1 driver.
#include <gst/gst.h>

#include "platform/gst/Krv1Dec.h"

namespace {

gboolean PluginInit(GstPlugin *APlugin) {
  return RegisterKrv1Dec(APlugin, GST_RANK_PRIMARY);
}

} // namespace

#define PACKAGE "korvane"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, korvane,
                  "KRV1 recordings decoded through the installed KRV1 video-compression driver", PluginInit, "0.1.0",
                  "Proprietary", "Korvane", "Korvane")
