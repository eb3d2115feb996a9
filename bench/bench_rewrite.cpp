// Measures an in-place rewrite of a large SWF file against a plain copy of
// the same file: wall time and peak resident memory of each, every operation
// in a forked child of its own so that its peak is not hidden by the parent's.
//
//     bench_rewrite [size in MiB, default 1024] [folder, default the system's temp folder]

#include "swfparse/injectinswf.h"
#include "swfparse/ioerror.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;

struct Measurement
{
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMiB = 0;
};

// Runs job in a child process; the child's own peak resident size comes back
// through wait4, which reports it for that child alone.
Measurement measure(const std::function<bool()> &job)
{
    // Start each run without dirty pages of earlier ones waiting to be written.
    ::sync();
    QElapsedTimer timer;
    timer.start();
    const pid_t child = fork();
    if (child == 0) {
        bool ok = false;
        try {
            ok = job();
        } catch (const SWFParse::CIOError &error) {
            std::fprintf(stderr, "%s\n", error.what());
        }
        _exit(ok ? 0 : 1);
    }
    Measurement result;
    if (child < 0)
        return result;
    int status = 0;
    rusage usage {};
    if (wait4(child, &status, 0, &usage) != child)
        return result;
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.peakMiB = double(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB on Linux
    return result;
}

void appendTagHeader(QByteArray &out, quint16 code, quint32 length)
{
    const quint16 codeAndLength = quint16((code << 6) | 0x3F);
    const char header[6] = { char(codeAndLength & 0xFF), char(codeAndLength >> 8), char(length & 0xFF),
                             char((length >> 8) & 0xFF), char((length >> 16) & 0xFF), char(length >> 24) };
    out.append(header, 6);
}

// Writes an SWF of about size bytes: mostly tags with bodies of 1 to 64 KiB,
// with short ShowFrame and small tags between them, as a long recording has.
// Returns the largest body written, or -1 on failure.
qint64 generate(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    QRandomGenerator random(20240601);
    QByteArray noise(64 * 1024, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);

    // "FWS", version 10, length patched at the end, a 15-bit rectangle,
    // 15 fps and a frame count that does not matter here.
    QByteArray out = QByteArray::fromHex("465753 0a 00000000 78 00 07 d0 00 00 17 70 00 00 0f ff ff");
    qint64 written = 0;
    qint64 largest = 0;
    while (written + out.size() < size - 6) {
        const quint32 body = quint32(std::min<qint64>(random.bounded(1024, 64 * 1024 + 1),
                                                      size - 12 - written - out.size()));
        appendTagHeader(out, 19, body);
        out.append(noise.constData() + random.bounded(0, int(noise.size() - body + 1)), body);
        largest = std::max<qint64>(largest, body);
        out.append("\x40\x00", 2);               // ShowFrame, short form
        if (random.bounded(4) == 0)
            out.append("\x42\x02\x11\x22", 4);   // a tiny short tag (code 9)
        if (out.size() > 8 * MiB) {
            if (file.write(out) != out.size())
                return -1;
            written += out.size();
            out.clear();
        }
    }
    out.append("\x00\x00", 2); // End
    if (file.write(out) != out.size())
        return -1;
    written += out.size();
    const quint32 length = quint32(written);
    const char lengthBytes[4] = { char(length & 0xFF), char((length >> 8) & 0xFF), char((length >> 16) & 0xFF),
                                  char(length >> 24) };
    if (!file.seek(4) || file.write(lengthBytes, 4) != 4)
        return -1;
    return largest;
}

bool syncFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && ::fsync(file.handle()) == 0;
}

void printRow(const char *name, const Measurement &m, qint64 bytes)
{
    std::printf("%-22s %8.2f s %8.2f s %8.0f MiB/s %8.1f MiB  %s\n", name, m.seconds, m.cpuSeconds,
                double(bytes) / MiB / m.seconds, m.peakMiB, m.ok ? "" : "FAILED");
}

// The rewritten file must still be a complete SWF whose length field is its
// size, or the figures measured something else than a save.
bool isCompleteSwf(const QString &path)
{
    SWFParse::CParseSWF parser;
    try {
        return parser.OpenAndParse(path, true, false) && parser.Header().fileLength == QFile(path).size();
    } catch (const SWFParse::CIOError &) {
        return false;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const qint64 sizeMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const QString base = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath();
    const qint64 size = sizeMiB * MiB;
    if (size <= 0) {
        std::fprintf(stderr, "usage: bench_rewrite [size in MiB] [folder]\n");
        return 2;
    }

    // The original, its copy and the rewrite's temporary file exist at once.
    const QStorageInfo storage(base);
    if (storage.bytesAvailable() < 3 * size + 256 * MiB) {
        std::fprintf(stderr, "%s: %lld MiB free, need about %lld MiB\n", qPrintable(base),
                     storage.bytesAvailable() / MiB, 3 * sizeMiB + 256);
        return 1;
    }
    QTemporaryDir dir(base + QDir::separator() + QStringLiteral("bench_rewrite-XXXXXX"));
    if (!dir.isValid())
        return 1;
    const QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("large.swf")));
    const QString copy = QDir::toNativeSeparators(dir.filePath(QStringLiteral("copy.swf")));

    std::printf("generating %lld MiB in %s ...\n", sizeMiB, qPrintable(QDir::toNativeSeparators(dir.path())));
    const qint64 largest = generate(path, size);
    if (largest < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    const qint64 bytes = QFile(path).size();

    const Measurement idle = measure([] { return true; });
    // Alternate the two, so that neither always meets a cache the other warmed.
    constexpr int Rounds = 5;
    std::vector<Measurement> copies;
    std::vector<Measurement> durableCopies;
    std::vector<Measurement> replacements;
    std::vector<Measurement> saves;
    for (int round = 0; round < Rounds; ++round) {
        QFile::remove(copy);
        copies.push_back(measure([&] { return QFile::copy(path, copy); }));
        QFile::remove(copy);
        // The save must have its copy on disk before the rename makes it the
        // file (QSaveFile syncs it), so the like-for-like copy syncs too.
        durableCopies.push_back(measure([&] { return QFile::copy(path, copy) && syncFile(copy); }));
        QFile::remove(copy);
        // What any atomic in-place replacement costs at least: a synced copy
        // renamed over the original, whose blocks are then freed.
        replacements.push_back(measure([&] {
            return QFile::copy(path, copy) && syncFile(copy) && ::rename(qPrintable(copy), qPrintable(path)) == 0;
        }));
        saves.push_back(measure([&] { return SWFParse::CInjectInSWF().Save(path); }));
    }
    auto median = [](std::vector<Measurement> runs) {
        std::sort(runs.begin(), runs.end(), [](const Measurement &a, const Measurement &b) {
            return a.seconds < b.seconds;
        });
        Measurement m = runs[runs.size() / 2];
        for (const Measurement &run : runs) {
            m.ok = m.ok && run.ok;
            m.peakMiB = std::max(m.peakMiB, run.peakMiB);
        }
        return m;
    };
    const Measurement copied = median(copies);
    const Measurement durablyCopied = median(durableCopies);
    const Measurement replaced = median(replacements);
    Measurement saved = median(saves);
    saved.ok = saved.ok && isCompleteSwf(path);

    std::printf("\nfile %.1f MiB, largest tag body %.1f KiB; median of %d runs, highest peak\n\n", double(bytes) / MiB,
                double(largest) / 1024.0, Rounds);
    std::printf("%-22s %10s %10s %14s %12s\n", "operation", "wall", "cpu", "throughput", "peak RSS");
    std::printf("%-22s %10s %10s %14s %8.1f MiB\n", "child doing nothing", "-", "-", "-", idle.peakMiB);
    printRow("QFile::copy", copied, bytes);
    printRow("QFile::copy + fsync", durablyCopied, bytes);
    printRow("copy + fsync + rename", replaced, bytes);
    printRow("CInjectInSWF::Save", saved, bytes);
    const double memoryGoal = 64.0 + double(largest) / MiB;
    std::printf("\nsave time against: copy %.2fx, synced copy %.2fx, synced copy renamed over the file %.2fx"
                " (goal <= 1.25x)\nsave peak %.1f MiB (goal < %.1f MiB)\n",
                saved.seconds / copied.seconds, saved.seconds / durablyCopied.seconds,
                saved.seconds / replaced.seconds, saved.peakMiB, memoryGoal);
    return copied.ok && durablyCopied.ok && replaced.ok && saved.ok ? 0 : 1;
}
