#include "runtime/ZRExceptionHandler.h"

#include "runtime/ZRSysUtils.h"

std::atomic<TExceptionHook> ExceptionHook{nullptr};
std::atomic<TExceptionReportHook> ExceptionReportHook{nullptr};

void HandleCurrentException() noexcept {
  std::exception_ptr current = std::current_exception();
  TExceptionHook hook = ExceptionHook.load(std::memory_order_acquire);
  if (!current || !hook) return;
  try {
    std::rethrow_exception(current);
  } catch (const std::exception &E) {
    try {
      hook(E);
    } catch (...) {
      LogCurrentExceptionMessage();
    }
  } catch (...) {
    // Only exceptions of the code base's own kind can be handed on.
  }
}

void ReportException(const std::exception &E, const std::string &ASource, int32_t ACode) noexcept {
  TExceptionReportHook hook = ExceptionReportHook.load(std::memory_order_acquire);
  if (!hook) return;
  try {
    hook(E, ASource, ACode);
  } catch (...) {
    LogCurrentExceptionMessage();
  }
}
