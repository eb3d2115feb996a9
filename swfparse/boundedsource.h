// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "swfparse/swfiterator.h"

namespace SWFParse {

// A read-only window [begin, end) on another source: the parser hands it to
// its hooks as Input() while a tag is handled, limited to that tag's body.
// Reading outside the window fails with "read error", so a hook that reads too
// far fails at its own tag instead of quietly taking the next tag's header.
//
// Positions are those of the source underneath, and the window shares its
// position: a hook may remember Tell() and Seek back to it, and whatever the
// hook leaves behind, the parser continues from the source itself. The window
// owns nothing; the parser keeps the source alive around it.
class CBoundedSource final : public ISWFIterator
{
public:
    explicit CBoundedSource(ISWFIterator &source);

    // Moves the window; also clears the bit state a previous tag left.
    void SetWindow(qint64 begin, qint64 end);

    quint8 ReadByte() override;
    void WriteByte(quint8 byte) override;
    qint64 Tell() const override;
    bool Seek(qint64 position) override;
    bool ReadAt(qint64 position, char *destination, qint64 count) override;
    bool WriteAt(qint64 position, const char *data, qint64 count) override;
    // The end of the window, or of the source when that comes first: the data
    // of this view ends where the body does, which also bounds copies taken
    // from it.
    qint64 Size() const override;
    // Left to the source, which knows best how to fail before allocating.
    QByteArray ReadArrayAt(qint64 position, qint64 count) override;
    // The source's, inside the window; null outside it.
    const char *HeldAt(qint64 position, qint64 count) const override;

private:
    bool Inside(qint64 position, qint64 count) const;

    ISWFIterator &m_source;
    qint64 m_begin = 0;
    qint64 m_end = 0;
};

} // namespace SWFParse
