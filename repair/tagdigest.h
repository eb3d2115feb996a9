// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

#include <memory>

namespace SWFParse {
class ISWFIterator;
}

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

    quint64 Value() const;
    qint64 TagCount() const { return m_tags; }

private:
    struct State;
    std::unique_ptr<State> m_state;
    qint64 m_tags = 0;
};
