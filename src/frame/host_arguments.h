// The host's pointer arguments. Every export tests each pointer it is given
// before its first use, with these tests and the platform's access tests
// alone, so that a pointer the host got wrong (null, freed, a small number
// where an address belongs) is answered with a result code instead of a
// fault in the host's process. A location is tested whole before anything
// is written to it, so a refusal writes nothing.
#pragma once

#include "frame/host_interface.h"

// The zero-terminated string at s can be read up to and including its zero
// byte. False for null.
bool IsReadableString(LPCSTR s);

// The host's callback can be called: its first byte can be read. A null
// callback means none and passes.
bool IsCallableProgress(ProgressCallback progress);

// The answer to a pointer argument that fails its test: ResultMemoryError,
// the code of every export for a host location it cannot use, with
// ERROR_NOACCESS as the last error, as the system says of a buffer it cannot
// use.
ResultCode RefuseHostPointer();
