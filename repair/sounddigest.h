// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

#include <memory>
#include <vector>

// Digests of a joined MP3 stream in pieces of PieceBytes from its start, one
// XXH3 (64 bits) per whole piece: what the scan of an original leaves for the
// check of its repaired copy, so that the check can tell whether the copy's
// sound is the original's without reading the original's sound again. A few
// bytes per 64 KiB of sound: 512 KiB for 4 GiB.
class SoundDigest
{
public:
    SoundDigest();
    ~SoundDigest();
    SoundDigest(SoundDigest &&) noexcept;
    SoundDigest &operator=(SoundDigest &&) noexcept;

    static constexpr qint64 PieceBytes = qint64(64) << 10;

    // The stream's next count bytes, in order.
    void Add(const char *data, qint64 count);
    // How many bytes were added.
    qint64 Size() const { return m_size; }
    // The digest of whole piece index, index < Size() / PieceBytes.
    quint64 Piece(qint64 index) const { return m_pieces[std::size_t(index)]; }

    // The digest of one piece's bytes, as Piece gives it for them.
    static quint64 Of(const char *data, qint64 count);

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::vector<quint64> m_pieces;
    qint64 m_size = 0;
};
