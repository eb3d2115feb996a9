// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The tests' vocabulary for SWF files: a readable way to lay out a file tag by
// tag, so that a failing test shows the file's shape rather than a hex dump.
//
//     const QByteArray swf = SwfBuilder()
//             .frameRate(15)
//             .recorderInfo("05.0.1")
//             .soundHead2(SwfBuilder::Mp3, SwfBuilder::Rate44100)
//             .soundBlock(mp3Frames(0, 2))
//             .showFrame()
//             .end()
//             .bytes();
//
// Tags are written in the short header form when their body fits (below 63
// bytes) unless longTag() asks for the long form.
class SwfBuilder
{
public:
    enum Compression { Uncompressed = 0, Adpcm = 1, Mp3 = 2, Nellymoser = 6 };
    enum Rate { Rate5512 = 0, Rate11025 = 1, Rate22050 = 2, Rate44100 = 3 };

    SwfBuilder &version(quint8 version);
    // Frames per second as the 8.8 fixed-point header value (fps * 256).
    SwfBuilder &frameRate(double framesPerSecond);
    SwfBuilder &frameRateRaw(quint16 raw);
    SwfBuilder &frameCount(quint16 count);
    // The frame rectangle with an explicit field width (0 to 31 bits).
    SwfBuilder &rect(int bits, qint32 xMin, qint32 xMax, qint32 yMin, qint32 yMax);
    // Overrides the file length field, which otherwise is the real size.
    SwfBuilder &declaredLength(quint32 length);

    SwfBuilder &tag(quint16 code, const QByteArray &body = QByteArray());
    SwfBuilder &longTag(quint16 code, const QByteArray &body = QByteArray());
    // Appends bytes as they are, e.g. a tag header whose body is missing.
    SwfBuilder &raw(const QByteArray &bytes);
    // A long tag header claiming claimedLength body bytes, followed by only
    // body: a file cut short inside the tag (end() is not meant to follow).
    SwfBuilder &truncatedTag(quint16 code, quint32 claimedLength, const QByteArray &body = QByteArray());

    SwfBuilder &showFrame();
    SwfBuilder &end();
    // A producer tag (code 700) whose body ends in the six version characters.
    SwfBuilder &recorderInfo(const QByteArray &versionText);
    SwfBuilder &recorderInfoBody(const QByteArray &body);
    SwfBuilder &soundFixedMarker(const QByteArray &body = QByteArray());
    // SoundStreamHead2 (45) or SoundStreamHead (18): MP3 heads carry LatencySeek.
    SwfBuilder &soundHead2(Compression compression, Rate rate, quint16 sampleCount = 1152);
    SwfBuilder &soundHead(Compression compression, Rate rate, quint16 sampleCount = 1152);
    SwfBuilder &soundBlock(const QByteArray &mp3, quint16 sampleCount = 0, qint16 seekSamples = 0);

    // An uncompressed ("FWS") file.
    QByteArray bytes() const;
    // The same file as "CWS": bytes 8 onward deflated with zlib.
    QByteArray compressed() const;

private:
    static QByteArray soundHeadBody(Compression compression, Rate rate, quint16 sampleCount);

    quint8 m_version = 10;
    quint16 m_frameRate = 15 * 256;
    quint16 m_frameCount = 1;
    int m_rectBits = 15;
    qint32 m_rect[4] = { 0, 16000, 0, 12000 };
    bool m_lengthOverridden = false;
    quint32 m_declaredLength = 0;
    QByteArray m_tags;
};

// Bytes that do not compress, the same for the same seed: a compressed file
// made of them is as long as its contents, so that a cut or damage at some
// offset lands near the same offset of the inflated data.
QByteArray noise(int size, quint32 seed);

// Parses "46 57 53" or "465753" into bytes.
QByteArray hex(const char *text);

// Writes bytes to path, replacing the file; fails the calling test on error.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// Registers zlib's routines with the SWF library, as the program does at start.
void installZlib();
