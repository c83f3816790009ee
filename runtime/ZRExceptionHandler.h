// The process-wide exception hooks: where swallowed exceptions and reported faults can be handed to a
// host. Nothing in this system installs a hook, so by default both calls do nothing.
#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

// Receives an exception that code swallows (a window procedure, the GUI-thread synchronizer).
using TExceptionHook = void (*)(const std::exception &E);
// Receives a fault reported with its source and code (the watchdog: "Watchdog", 65549).
using TExceptionReportHook = void (*)(const std::exception &E, const std::string &ASource, int32_t ACode);

extern std::atomic<TExceptionHook> ExceptionHook;
extern std::atomic<TExceptionReportHook> ExceptionReportHook;

// Hands the exception being handled to ExceptionHook, when both exist. An exception of the hook is
// logged; nothing leaves this call.
void HandleCurrentException() noexcept;
// Hands E to ExceptionReportHook, when one is set. An exception of the hook is logged.
void ReportException(const std::exception &E, const std::string &ASource, int32_t ACode) noexcept;
