#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quelto {

// Hands the pages the heap holds free back to the system. glibc keeps what a burst freed (its
// arenas shrink only from the top), so a process that handled a flood stays as large as at its
// peak until this is called; other C libraries give memory back by themselves, and it does nothing.
// It walks the heap: call it once things are quiet, not per change.
inline void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace quelto
