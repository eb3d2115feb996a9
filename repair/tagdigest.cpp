// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/tagdigest.h"

#include "swfparse/littleendian.h"
#include "swfparse/swfiterator.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <vector>

namespace {
// Bodies are read in pieces of this size, straight from the file where they
// are large.
constexpr qint64 PieceBytes = qint64(256) << 10;
} // namespace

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

TagDigest::~TagDigest() = default;
TagDigest::TagDigest(TagDigest &&) noexcept = default;
TagDigest &TagDigest::operator=(TagDigest &&) noexcept = default;

void TagDigest::AddTag(quint16 code, quint32 length, SWFParse::ISWFIterator &source, qint64 start)
{
    // The header's form (short or long) is left out: a rewrite may change it.
    char header[6];
    SWFParse::StoreUI16(header, code);
    SWFParse::StoreUI32(header + 2, length);
    XXH3_64bits_update(&m_state->hash, header, sizeof header);
    std::vector<char> &piece = m_state->piece;
    for (qint64 done = 0; done < qint64(length);) {
        const qint64 count = std::min(qint64(length) - done, PieceBytes);
        piece.resize(size_t(count));
        source.ReadAt(start + done, piece.data(), count);
        XXH3_64bits_update(&m_state->hash, piece.data(), size_t(count));
        done += count;
    }
    ++m_tags;
}

quint64 TagDigest::Value() const
{
    return XXH3_64bits_digest(&m_state->hash);
}
