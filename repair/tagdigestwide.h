// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstddef>

// XXH3 over wide vector registers where the processor has them: the same
// digest as the portable code, at about twice its speed, which a repair
// notices, since it digests every byte of the recording twice. Built only
// where the compiler can target such registers (SONARELL_DIGEST_AVX2).
namespace TagDigestWide {

// Whether the processor running this can take Update.
bool Available();
// XXH3_64bits_update on state, an XXH3_state_t of the header-only build.
void Update(void *state, const void *data, std::size_t count);

} // namespace TagDigestWide
