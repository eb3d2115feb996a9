// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

#include <cstddef>

#include <memory>

namespace SWFParse {
class ISWFIterator;
}

// XXH3_64bits_update on state, an XXH3_state_t of xxhash.h's inline build,
// on wide vector registers where the processor has them: the same digest
// at about twice the speed. A repair digests every byte of a recording.
void xxh3Update(void *state, const void *data, std::size_t count);

// One digest over a sequence of tags (their codes, lengths and body bytes,
// in order), for telling whether a rewritten file kept every tag it should
// exactly as it was without keeping the tags themselves. XXH3, 64 bits: a
// check against accidents (a wrong offset, a lost or doubled piece, a
// damaged write), made at the speed of reading memory.
class TagDigest
{
public:
    TagDigest();
    ~TagDigest();
    TagDigest(TagDigest &&) noexcept;
    TagDigest &operator=(TagDigest &&) noexcept;

    // Adds the tag whose body, length bytes, lies in source from start on;
    // the source's position is left where it was. CIOError when the body
    // cannot be read.
    void AddTag(quint16 code, quint32 length, SWFParse::ISWFIterator &source, qint64 start);
    // The same in steps, for bytes that pass by anyway (a copy being made):
    // the tag's code and length, then its body in pieces, in order. The
    // digest is the same as AddTag's once the whole body was added.
    void BeginTag(quint16 code, quint32 length);
    void AddBody(const char *data, qint64 count);
    // Adds count body bytes read from source at start on; CIOError when
    // they cannot be read.
    void AddBodyFrom(SWFParse::ISWFIterator &source, qint64 start, qint64 count);
    // How many body bytes the tag begun last has been given so far.
    qint64 BodyAdded() const { return m_bodyAdded; }

    // A body is read in pieces of this size, straight from the file where
    // they are large; a body cut short fails at the first piece it lacks.
    static constexpr qint64 PieceBytes = qint64(256) << 10;

    quint64 Value() const;
    qint64 TagCount() const { return m_tags; }

private:
    struct State;
    std::unique_ptr<State> m_state;
    qint64 m_tags = 0;
    qint64 m_bodyAdded = 0;
};
