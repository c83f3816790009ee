// The runtime's start list: the process-wide tables of the runtime that must be filled before first use, in
// the order the library's start gives them.
//
// Nothing in the runtime fills a table from a static initialiser: the runtime is a static library, and the
// linker drops an object file that nothing references, together with whatever it would have registered. The
// codec library's start order and the main of every program that links the runtime call this list instead.
#pragma once

// The debug-log line of a failed heap call (the lists' heaps report through a hook), the cryptography
// registrations (MD5, SHA-1, the system generator, RIPEMD-160 and Sober-128, in that order, so that their
// indexes are the same in every process) and the process-wide RSA key holder. A second call changes nothing.
void RegisterRuntimeUnits();
