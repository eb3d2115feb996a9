// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/swfbuilder.h"

#include "swfparse/compressors.h"
#include "swfparse/parseswf.h"

#include <QFile>
#include <QTest>

#include <zlib.h>

namespace {

// SWF stores integers low byte first, so 0x0102 goes out as 02 01.
void appendUI16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void appendUI32(QByteArray &out, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((value >> shift) & 0xFF));
}

// MSB-first bit packing, as SWF stores the frame rectangle.
class BitWriter
{
public:
    // Appends the low bits of value, highest first, right after the bits already written. Writing
    // 15 in 5 bits gives 01111 at the top of the first byte (0x78), and the next value starts at
    // that byte's bit 2. A width of 0 writes nothing.
    void write(quint32 value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            // Each new byte starts as zero, so bits that are never written stay 0 and pad the last
            // byte.
            if (m_used == 0)
                m_bytes.append('\0');
            if ((value >> i) & 1)
                m_bytes.back() = char(m_bytes.back() | (1 << (7 - m_used)));
            m_used = (m_used + 1) % 8;
        }
    }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    // Bits taken in the last byte, 0 to 7; 0 means that the next bit opens a new byte.
    int m_used = 0;
};

} // namespace

SwfBuilder &SwfBuilder::version(quint8 version)
{
    m_version = version;
    return *this;
}

SwfBuilder &SwfBuilder::frameRate(double framesPerSecond)
{
    // The cast cuts the fraction off: 15 gives 3840 (0x0F00), and 29.97 gives 7672, not 7672.32.
    return frameRateRaw(quint16(framesPerSecond * 256.0));
}

SwfBuilder &SwfBuilder::frameRateRaw(quint16 raw)
{
    m_frameRate = raw;
    return *this;
}

SwfBuilder &SwfBuilder::frameCount(quint16 count)
{
    m_frameCount = count;
    return *this;
}

SwfBuilder &SwfBuilder::rect(int bits, qint32 xMin, qint32 xMax, qint32 yMin, qint32 yMax)
{
    m_rectBits = bits;
    m_rect[0] = xMin;
    m_rect[1] = xMax;
    m_rect[2] = yMin;
    m_rect[3] = yMax;
    return *this;
}

SwfBuilder &SwfBuilder::declaredLength(quint32 length)
{
    m_lengthOverridden = true;
    m_declaredLength = length;
    return *this;
}

SwfBuilder &SwfBuilder::tag(quint16 code, const QByteArray &body)
{
    // The header's length field has six bits, and its largest value, 0x3F, announces a 32-bit
    // length instead. 62 is therefore the longest body the short form can state.
    if (body.size() >= 0x3F)
        return longTag(code, body);
    // The code sits above the six length bits: code 1 with an empty body gives 0x0040, written as
    // 40 00. Codes above 1023 do not fit the ten bits left for them.
    appendUI16(m_tags, quint16((code << 6) | body.size()));
    m_tags.append(body);
    return *this;
}

SwfBuilder &SwfBuilder::longTag(quint16 code, const QByteArray &body)
{
    appendUI16(m_tags, quint16((code << 6) | 0x3F));
    appendUI32(m_tags, quint32(body.size()));
    m_tags.append(body);
    return *this;
}

SwfBuilder &SwfBuilder::raw(const QByteArray &bytes)
{
    // Goes into the same buffer as the tags, so the bytes land between the tags added before and
    // after this call.
    m_tags.append(bytes);
    return *this;
}

SwfBuilder &SwfBuilder::truncatedTag(quint16 code, quint32 claimedLength, const QByteArray &body)
{
    appendUI16(m_tags, quint16((code << 6) | 0x3F));
    appendUI32(m_tags, claimedLength);
    m_tags.append(body);
    return *this;
}

SwfBuilder &SwfBuilder::showFrame()
{
    return tag(1);
}

SwfBuilder &SwfBuilder::end()
{
    return tag(0);
}

SwfBuilder &SwfBuilder::recorderInfo(const QByteArray &versionText)
{
    return recorderInfoBody(QByteArray("Capturon recorder ") + versionText);
}

SwfBuilder &SwfBuilder::recorderInfoBody(const QByteArray &body)
{
    return tag(700, body);
}

SwfBuilder &SwfBuilder::soundFixedMarker(const QByteArray &body)
{
    return tag(706, body);
}

// The body is 6 bytes long for MP3 and 4 for the other codecs.
QByteArray SwfBuilder::soundHeadBody(Compression compression, Rate rate, quint16 sampleCount)
{
    QByteArray body;
    // Playback: 44 kHz, 16-bit, stereo; stream: the given codec and rate,
    // 16-bit, stereo.
    body.append(char(0x0F));
    // Mp3 at Rate44100 gives 0x20 | 0x0C | 0x03 = 0x2F.
    body.append(char((compression << 4) | (rate << 2) | 0x03));
    appendUI16(body, sampleCount);
    if (compression == Mp3)
        appendUI16(body, 0); // LatencySeek
    return body;
}

SwfBuilder &SwfBuilder::soundHead2(Compression compression, Rate rate, quint16 sampleCount)
{
    return tag(45, soundHeadBody(compression, rate, sampleCount));
}

SwfBuilder &SwfBuilder::soundHead(Compression compression, Rate rate, quint16 sampleCount)
{
    return tag(18, soundHeadBody(compression, rate, sampleCount));
}

SwfBuilder &SwfBuilder::soundBlock(const QByteArray &mp3, quint16 sampleCount, qint16 seekSamples)
{
    QByteArray body;
    appendUI16(body, sampleCount);
    // The cast keeps the two's complement bits: a seek of -1 is written as FF FF.
    appendUI16(body, quint16(seekSamples));
    body.append(mp3);
    return tag(19, body);
}

// Assembles the file anew from the fields on each call and changes nothing in the builder, so more
// tags may be added afterwards. No End tag is added here; a complete file needs end() first.
QByteArray SwfBuilder::bytes() const
{
    QByteArray out("FWS");
    out.append(char(m_version));
    appendUI32(out, 0); // patched below
    BitWriter bits;
    // The default width of 15 takes 5 + 4 * 15 = 65 bits, so the rectangle fills 9 bytes and the
    // first tag starts at 8 + 9 + 4 = 21.
    bits.write(quint32(m_rectBits), 5);
    for (qint32 value : m_rect)
        bits.write(quint32(value), m_rectBits);
    out.append(bits.bytes());
    appendUI16(out, m_frameRate);
    appendUI16(out, m_frameCount);
    out.append(m_tags);
    // Taken only now, because the real length counts the tags and the header, including the four
    // bytes reserved for this field.
    const quint32 length = m_lengthOverridden ? m_declaredLength : quint32(out.size());
    for (int i = 0; i < 4; ++i)
        out[4 + i] = char((length >> (8 * i)) & 0xFF);
    return out;
}

// The length field is copied from the plain file, so it still states the uncompressed size. An
// empty array means that zlib failed.
QByteArray SwfBuilder::compressed() const
{
    const QByteArray plain = bytes();
    // compressBound() gives the worst case to allocate. compress2() then replaces size with the
    // length it really used, and the buffer is cut to that.
    uLongf size = compressBound(uLong(plain.size() - 8));
    QByteArray deflated(qsizetype(size), '\0');
    if (compress2(reinterpret_cast<Bytef *>(deflated.data()), &size,
                  reinterpret_cast<const Bytef *>(plain.constData() + 8), uLong(plain.size() - 8), Z_BEST_COMPRESSION)
        != Z_OK)
        return QByteArray();
    deflated.resize(qsizetype(size));
    QByteArray out = plain.left(8);
    out[0] = 'C';
    return out + deflated;
}

// A linear congruential generator that wraps at 32 bits. The output takes the top byte of the
// state because the low bits repeat quickly: the lowest one merely alternates.
QByteArray noise(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = seed;
    for (char &byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    return bytes;
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure just like a failed open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        // qFail() records the failure but does not leave the test function, so callers wrap this
        // in QVERIFY to stop there.
        QTest::qFail(qPrintable(QStringLiteral("cannot write %1").arg(path)), __FILE__, __LINE__);
        return false;
    }
    return true;
}

// A missing or unreadable file gives the same empty result as an empty one; a test that must tell
// them apart has to check for existence itself.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void installZlib()
{
    // inflateInit_ is the function behind zlib's inflateInit macro, which has no address to pass.
    SWFParse::SetCompressors({ &uncompress, &compress2, &inflateInit_, &inflate, &inflateEnd, &inflateCopy });
}
