// The runtime's start list: the process-wide tables of the runtime that must be filled before first use, and
// the start-up and end of the runtime's units, in the order the library's start gives them.
//
// Nothing in the runtime fills a table or starts a unit from a static initialiser: the runtime is a static
// library, and the linker drops an object file that nothing references, together with whatever it would have
// registered. The codec library's start order and the main of every program that links the runtime call these
// lists instead.
#pragma once

// The debug-log line of a failed heap call (the lists' heaps report through a hook), the cryptography
// registrations (MD5, SHA-1, the system generator, RIPEMD-160 and Sober-128, in that order, so that their
// indexes are the same in every process) and the process-wide RSA key holder. A second call changes nothing.
void RegisterRuntimeUnits();

// The start-up of the runtime's units on the calling thread (the module's loading thread: a program's GUI or
// main thread, the host's thread that loads the library), in this order:
//   1. the time zone and the clock (UTCTime);
//   2. the cryptography registrations and the RSA key holder (RegisterRuntimeUnits);
//   3. the lock statistics' performance-counter frequency;
//   4. the GUI-thread synchronizer, whose hidden window belongs to the calling thread (ZRWindow);
//   5. the 64-bit tick count and, in a program only, the delayed-procedure thread (ZRClasses);
//   6. the process-wide thread pool (ZRThreadPool);
//   7. debugger output, module folders, the calling thread named "Main", start time, locale values, the
//      fatal-error handler (ZRSysUtils);
// then one debug line "Start-up: ..." that tells the module, whether it is a program or a library, its data
// folder, and what runs: the thread pool, the delayed-procedure thread (its thread id) and the fatal-error
// handler. The key pairs are read from their files when first used (they are settings, not program tables).
// Counted: only the first start and the last end act. FinalizeRuntimeUnits ends the units in reverse order and
// returns once the delayed-procedure thread has ended and, in a program, every pool worker.
void InitializeRuntimeUnits();
void FinalizeRuntimeUnits();
