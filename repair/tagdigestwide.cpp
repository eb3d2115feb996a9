// SPDX-License-Identifier: GPL-3.0-or-later

// Compiled with AVX2 enabled: nothing here may run before Available() said
// yes. Every XXH3 routine is inlined into this file alone, so the wide code
// stays out of the rest of the program.

#include "repair/tagdigestwide.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace TagDigestWide {

bool Available()
{
    return __builtin_cpu_supports("avx2");
}

void Update(void *state, const void *data, std::size_t count)
{
    XXH3_64bits_update(static_cast<XXH3_state_t *>(state), data, count);
}

} // namespace TagDigestWide
