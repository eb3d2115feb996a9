// SPDX-License-Identifier: GPL-3.0-or-later

// libFuzzer target: arbitrary bytes as a .swf file through everything that
// reads or rewrites one — opening, as it is or inflated, the analysis in its
// quick and its full mode, the in-place repair and a rewrite to another file.
// An input whose first byte is 'c' is turned into a compressed file first
// (see LLVMFuzzerTestOneInput); every other input is the file's bytes.
//
// Besides crashes and sanitizer reports it treats as a finding:
// - an exception leaving analyseFile or repairFile, which must turn every
//   outcome into a result code;
// - any promise of the per-file procedure that support/filesafety.h checks,
//   the same check the tests make: codes in range, a file changed only by a
//   repair that answered "Fixed", backups as the file was and only where a
//   repair began, a repaired file left alone by a second repair;
// - a repaired file whose MP3 frames are not the original's, in order (the
//   frames past the last SWF frame's time may be dropped);
// - a rewrite that claims success but whose copy does not parse to its End
//   tag with the right length;
// - any file left in the working folder besides the input.
// CIOError from OpenAndParse and SaveAs is documented to reach their caller
// and is no finding.
//
// The process works in one temporary folder (under TMPDIR) and reuses the
// same file names for every input.
//
// Inputs of any length are taken. The README's Fuzzing section gives two
// runs: inputs up to 4 KiB (-max_len=4096), quick and aimed at headers and
// first frames, and inputs up to 64 KiB (-max_len=65536), whole small
// recordings and compressed files beyond one inflation window. Both are
// best given the dictionary of tag headers, -dict=fuzz/sonarell.dict.

#include "repair/fixresult.h"
#include "repair/readmp3datafromswf.h"
#include "repair/repairfile.h"
#include "support/filesafety.h"
#include "swfparse/compressors.h"
#include "swfparse/injectinswf.h"
#include "swfparse/ioerror.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> workDir;
QString inputPath;
QString outputPath;
QString backupPath;

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "FINDING: %s\n", what);
    std::abort();
}

void check(bool holds, const char *what)
{
    if (!holds)
        finding(what);
}

void writeInput(const QByteArray &bytes)
{
    QFile file(inputPath);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
          "cannot write the input file");
}

QByteArray readInput()
{
    QFile file(inputPath);
    check(file.open(QIODevice::ReadOnly), "cannot read the input file back");
    return file.readAll();
}

void checkNothingLeftBehind()
{
    const QStringList names = QDir(workDir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    check(names == QStringList { QStringLiteral("in.swf") }, "a file other than the input is left in the folder");
}

// The bytes as a compressed file: signature "CWS", the version byte as it
// is, the length field stating the inflated size, bytes 8 on deflated.
QByteArray asCompressed(const QByteArray &bytes)
{
    const QByteArray body = bytes.mid(8);
    uLongf length = compressBound(uLong(body.size()));
    QByteArray deflated(qsizetype(length), Qt::Uninitialized);
    check(compress2(reinterpret_cast<Bytef *>(deflated.data()), &length,
                    reinterpret_cast<const Bytef *>(body.constData()), uLong(body.size()), 6)
                  == Z_OK,
          "compress2 failed");
    deflated.truncate(qsizetype(length));

    QByteArray header = bytes.left(8).leftJustified(8, '\0');
    header.replace(0, 3, "CWS");
    const quint32 total = quint32(8 + body.size());
    for (int i = 0; i < 4; ++i)
        header[4 + i] = char((total >> (8 * i)) & 0xFF);
    return header + deflated;
}

void openAndParseInMemory()
{
    SWFParse::CParseSWF parser;
    try {
        parser.OpenAndParse(inputPath, SWFParse::Compressed::Inflate, SWFParse::Loading::IntoMemory);
    } catch (const SWFParse::CIOError &) {
    }
}

// The analysis in repair mode, and the whole MP3 frames the repair would
// take from what it collected, in order.
QByteArrayList scanFully(const QString &path)
{
    CReadMP3DataFromSWF reader;
    reader.m_bFullScan = true;
    try {
        reader.OpenAndParse(path, SWFParse::Compressed::Inflate, SWFParse::Loading::FromDisk);
    } catch (const SWFParse::CIOError &) {
        return {};
    }
    QByteArrayList frames;
    for (QByteArray frame = reader.m_mp3Stream.ReadFrame(); !frame.isEmpty(); frame = reader.m_mp3Stream.ReadFrame())
        frames.append(frame);
    return frames;
}

void rewriteToOtherFile()
{
    bool saved = false;
    try {
        saved = SWFParse::CInjectInSWF().SaveAs(inputPath, outputPath);
    } catch (const SWFParse::CIOError &) {
    }
    if (!saved) {
        check(!QFile::exists(outputPath), "a rewrite that failed left its destination");
        return;
    }
    // The copy is uncompressed and must read to its End tag by itself.
    SWFParse::CParseSWF copy;
    try {
        check(copy.OpenAndParse(outputPath, SWFParse::Compressed::Refuse, SWFParse::Loading::FromDisk),
              "the copy of a successful rewrite does not parse");
    } catch (const SWFParse::CIOError &) {
        finding("the copy of a successful rewrite is cut short");
    }
    check(copy.Header().fileLength == QFile(outputPath).size(), "the copy's length field is not its size");
    QFile::remove(outputPath);
}

void runOne(const QByteArray &bytes)
{
    writeInput(bytes);
    openAndParseInMemory();
    const QByteArrayList frames = scanFully(inputPath);
    check(readInput() == bytes, "reading the file changed it");
    rewriteToOtherFile();
    checkNothingLeftBehind();

    // The lowest bit of the version byte asks for a backup, so the fuzzer
    // can steer either way.
    const bool withBackup = bytes.size() > 3 && (bytes.at(3) & 1) != 0;
    SafetyRun run;
    const QString broken = checkFileSafety(inputPath, bytes, backupWhen(withBackup), &run);
    if (!broken.isEmpty())
        finding(qPrintable(broken));
    QFile::remove(backupPath);
    checkNothingLeftBehind();
    if (readInput() == bytes)
        return;

    // The new blocks carry the same whole frames in the same order; only
    // frames beyond the last SWF frame's time may be left out.
    const QByteArrayList repairedFrames = scanFully(inputPath);
    check(repairedFrames.size() <= frames.size()
                  && std::equal(repairedFrames.begin(), repairedFrames.end(), frames.begin()),
          "the repaired sound is not the start of the original frames");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    SWFParse::SetCompressors({ &uncompress, &compress2, &inflateInit_, &inflate, &inflateEnd, &inflateCopy });
    workDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/fuzz_sonarell-XXXXXX"));
    check(workDir->isValid(), "cannot create the working folder");
    inputPath = QDir::toNativeSeparators(workDir->filePath(QStringLiteral("in.swf")));
    outputPath = QDir::toNativeSeparators(workDir->filePath(QStringLiteral("out.swf")));
    backupPath = QDir::toNativeSeparators(workDir->filePath(QStringLiteral("in_bk.swf")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // A first byte 'c' asks for the rest as a compressed file, deflated here:
    // mutations rarely keep a zlib stream intact, so without this the
    // inflating path would almost only ever see broken streams. Every other
    // input is written as it is, signature and all.
    runOne(bytes.startsWith('c') ? asCompressed(bytes) : bytes);
    return 0;
}
