// The process-wide exception hooks, where swallowed exceptions and reported faults can be handed to a
// host, and the exception dumps: encrypted structured-data files that only the holder of the private half
// of the 2048-bit key pair can read. Nothing in this system installs a hook or sets a dump folder, so by
// default the hook calls do nothing and no dump is written.
#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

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

// ---- Exception dumps ----------------------------------------------------------------------------------------

// The folder of the dump files; empty (the default) writes no dump. A host sets it once, before dumps can
// be written.
std::string ExceptionDumpDir();
void SetExceptionDumpDir(const std::string &ADir);

// The text lines of the stack recorded when the last exception was raised on the calling thread (module
// and procedure names with line numbers, no addresses); empty when none was recorded. The platform has no
// raise-time stack recording of its own, so by default there is no source and a dump carries only the
// exception's text.
using TExceptionStackSource = std::vector<std::string> (*)();
extern std::atomic<TExceptionStackSource> ExceptionStackSource;

// A new dump file in the dump folder (made with its missing parents), named by the local time now as
// "yymmdd_hh-nn-ss.zre", or "yymmdd_hh-nn-ss(n).zre" with n = 2, 3, ... when that name is taken. The name
// is claimed by creating the file, empty and readable by its owner only, so that dumps written at the same
// moment by several threads or processes never share a file. Empty when there is no dump folder or no
// file can be created in it.
std::string CreateExceptionDumpFileName();

// Writes the dump of E into AFileName (created or replaced): the time, the module's version, the thread
// and the exception's text with its stack, encrypted under the public half of RSAKeyPair2048. A stack is
// written into one dump per thread at most; a later dump of the same stack carries the text alone. Does
// nothing for a nil E or an empty name. Never raises: a failure is logged.
void DumpException(const std::exception *E, const std::string &AFileName) noexcept;

// DumpException into a new dump file, when there is a dump folder. A dump that could not be written
// leaves no empty file behind. Never raises: a failure is logged.
void WriteExceptionDump(const std::exception *E) noexcept;
