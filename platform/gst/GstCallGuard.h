// The one guard at every GStreamer callback of this folder's elements and plugin: no exception crosses into
// GStreamer's C code. A failure is logged on the element's debug category and the callback answers the
// value its caller takes for a failure (FALSE, an error flow, nothing).
#pragma once
#include <gst/gst.h>

#include <exception>
#include <type_traits>
#include <utility>

namespace krv1gst {

// Runs ABody and answers its result; after an exception logs it as AWhere's failure and answers
// AOnFailure (a body without a result answers nothing).
template <class F, class... R>
auto GstCallGuard(GstDebugCategory *ACategory, gpointer AObject, const char *AWhere, F &&ABody,
                  R &&...AOnFailure) noexcept -> std::invoke_result_t<F> {
  static_assert(sizeof...(R) == (std::is_void_v<std::invoke_result_t<F>> ? 0 : 1),
                "a body with a result needs the answer for a failure");
  try {
    return std::forward<F>(ABody)();
  } catch (const std::exception &e) {
    GST_CAT_ERROR_OBJECT(ACategory, AObject, "%s failed: %s", AWhere, e.what());
  } catch (...) {
    GST_CAT_ERROR_OBJECT(ACategory, AObject, "%s failed", AWhere);
  }
  if constexpr (sizeof...(R) == 1) return (std::forward<R>(AOnFailure), ...);
}

} // namespace krv1gst
