// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/tagdigest.h"

#include "swfparse/littleendian.h"
#include "swfparse/swfiterator.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#ifdef SONARELL_DIGEST_AVX2
#include "repair/tagdigestwide.h"
#endif

#include <algorithm>
#include <vector>

void xxh3Update(void *state, const void *data, std::size_t count)
{
#ifdef SONARELL_DIGEST_AVX2
    static const bool wide = TagDigestWide::Available();
    if (wide) {
        TagDigestWide::Update(state, data, count);
        return;
    }
#endif
    XXH3_64bits_update(static_cast<XXH3_state_t *>(state), data, count);
}

struct TagDigest::State
{
    XXH3_state_t hash;
    std::vector<char> piece;
};

TagDigest::TagDigest()
    : m_state(std::make_unique<State>())
{
    XXH3_64bits_reset(&m_state->hash);
}

// Defined here because unique_ptr needs the complete State. A moved-from digest has no State and
// may only be destroyed or assigned to.
TagDigest::~TagDigest() = default;
TagDigest::TagDigest(TagDigest &&) noexcept = default;
TagDigest &TagDigest::operator=(TagDigest &&) noexcept = default;

void TagDigest::AddTag(quint16 code, quint32 length, SWFParse::ISWFIterator &source, qint64 start)
{
    BeginTag(code, length);
    AddBodyFrom(source, start, length);
}

void TagDigest::AddBodyFrom(SWFParse::ISWFIterator &source, qint64 start, qint64 count)
{
    std::vector<char> &piece = m_state->piece;
    for (qint64 done = 0; done < count;) {
        // A body of 600 KiB goes in as 256, 256 and 88 KiB; where the cuts fall does not affect
        // the digest.
        const qint64 size = std::min(count - done, PieceBytes);
        // A body the source holds in memory already is digested there.
        if (const char *held = source.HeldAt(start + done, size)) {
            AddBody(held, size);
            done += size;
            continue;
        }
        piece.resize(size_t(size));
        source.ReadAt(start + done, piece.data(), size);
        AddBody(piece.data(), size);
        done += size;
    }
}

void TagDigest::BeginTag(quint16 code, quint32 length)
{
    // The header's form (short or long) is left out: a rewrite may change it.
    char header[6];
    SWFParse::StoreUI16(header, code);
    SWFParse::StoreUI32(header + 2, length);
    xxh3Update(&m_state->hash, header, sizeof header);
    m_bodyAdded = 0;
    ++m_tags;
}

void TagDigest::AddBody(const char *data, qint64 count)
{
    xxh3Update(&m_state->hash, data, size_t(count));
    m_bodyAdded += count;
}

quint64 TagDigest::Value() const
{
    return XXH3_64bits_digest(&m_state->hash);
}
