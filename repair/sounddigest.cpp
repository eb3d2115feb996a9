// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/sounddigest.h"

#include "repair/tagdigest.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>

struct SoundDigest::State
{
    XXH3_state_t hash;
};

SoundDigest::SoundDigest()
    : m_state(std::make_unique<State>())
{
    XXH3_64bits_reset(&m_state->hash);
}

SoundDigest::~SoundDigest() = default;
SoundDigest::SoundDigest(SoundDigest &&) noexcept = default;
SoundDigest &SoundDigest::operator=(SoundDigest &&) noexcept = default;

void SoundDigest::Add(const char *data, qint64 count)
{
    while (count > 0) {
        const qint64 room = PieceBytes - m_size % PieceBytes;
        const qint64 part = std::min(count, room);
        xxh3Update(&m_state->hash, data, size_t(part));
        m_size += part;
        data += part;
        count -= part;
        if (part == room) {
            m_pieces.push_back(XXH3_64bits_digest(&m_state->hash));
            XXH3_64bits_reset(&m_state->hash);
        }
    }
}

quint64 SoundDigest::Of(const char *data, qint64 count)
{
    // Streamed, as Add digests, so that the wide registers serve here too;
    // XXH3 gives the same value streamed as in one piece.
    State state;
    XXH3_64bits_reset(&state.hash);
    xxh3Update(&state.hash, data, size_t(count));
    return XXH3_64bits_digest(&state.hash);
}
