// SPDX-License-Identifier: GPL-3.0-or-later

// What Sonarell's work costs, as one table:
//
// - repair against the physical limit of a crash-safe in-place replacement,
//   a safe copy (the file copied in 1 MiB pieces beside itself, each piece's
//   write-back started as it is written, fdatasync'ed and renamed over the
//   original): for recordings of several sizes, and for
//   one size with video frame tags of several sizes (many small tags against
//   few large ones). Each round runs a safe copy and a repair of the same
//   file one after the other, alternating which goes first; the line shows
//   the median of the rounds and the min-max spread of repair / safe copy.
//   The command line's process (sonarell-cli --fix, without and with its
//   backup) is set against a safe copy, and a safe copy with a backup copy
//   (both written, then synced together), of the same round; an analysis with the drift of the file with its pages
//   dropped from the cache against a sequential read of it, dropped too.
//   The library's rewrite alone (CInjectInSWF::Save), and the repair
//   without the check of its copy, are measured the same way. ffmpeg
//   copying the MP3 stream out (ffmpeg -i file.swf -vn -c:a copy out.mp3)
//   is shown once per recording, when it extracted every MP3 byte;
// - the repair of many small recordings, one job, against as many safe
//   copies;
// - the command line's batch: 2,000 small recordings repaired with backups,
//   against 2,000 safe copies with backups on as many threads, each synced
//   alone, and against the same copies synced together in groups (the
//   folder's limit: a batch can do no better), all three interleaved;
// - analysis time per file over a folder of recordings;
// - analysis time and peak memory of a compression bomb;
// - analysis of a compressed recording, intact and damaged in the middle of
//   its stream, against zlib inflating the same stream alone;
// - analysis with the drift and repair of compressed recordings of several
//   sizes, poorly compressing and screen-like (tenfold), against zlib
//   inflating the same stream and a safe copy of the inflated size, each
//   round interleaved: the cost stays linear in the size;
// - the time to add folders of small recordings to the window's list, against
//   analysing the same files alone (the difference is the list's own upkeep)
//   and against the naive upkeep that rebuilds every row after each file;
// - adding 20,000 rows to the window's list and removing them all at once.
//
// Every measured operation runs in a forked child of its own (peak memory).
//
//     bench_sonarell [--sizes MIB,...] [--tags KIB,...] [--tag-size MIB]
//                    [--small N] [--recordings N] [--counts N,...]
//                    [--compressed MIB] [--linear MIB,...] [--batch 0|1]
//                    [--jobs N,...] [--mid-sized N] [--analysed N] [--bomb 0|1]
//                    [--window 0|1] [--rounds N] [--cli PATH]
//                    [FOLDER]
//
// Defaults: --sizes 16,64,256,1024 --tags 1,4,64 --tag-size 256 --small 10000
// --recordings 1000 --counts 1000,5000 --compressed 256 --linear 8,48,256
// --batch 1 --jobs 1,CORES --mid-sized 200 --analysed 50000 --bomb 1
// --rounds 5, FOLDER the system's temp folder. An empty list (--sizes "") or
// 0 leaves that part out (--batch: the command line's batch lines,
// --mid-sized: those over recordings of 1 MiB, --analysed: its analysis
// line, --bomb: the compression bomb); a quick run:
//
//     bench_sonarell --sizes 16 --tags "" --small 200 --recordings 0 --counts "" --compressed 16 --linear 8 --rounds 3
//
// Everything generated is removed again. Progress goes to standard error,
// the table to standard output. To see the system calls of one repair, write
// one recording with --generate PATH MIB [KIB] and repair it with
// sonarell-cli under strace; --generate-small FOLDER N writes the batch's
// small recordings for the same.

#include "bench/childrun.h"
#include "bench/recordinggenerator.h"
#include "bench/zlibfile.h"

#include "filesafety/syncgroup.h"
#include "filesafety/writeback.h"

#include "app/sonarell.h"
#include "repair/batch.h"
#include "repair/fileutils.h"
#include "repair/fixresult.h"
#include "repair/fixswfsound.h"
#include "repair/folderwalk.h"
#include "repair/repairfile.h"
#include "support/hugetagfile.h"
#include "support/recordings.h"
#include "support/swfbuilder.h"
#include "swfparse/injectinswf.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// A listed file as its analysis would have left it.
FileEntry listedAs(const QString &path, FixResult status)
{
    FileEntry entry;
    entry.path = path;
    entry.outcome.result = status;
    return entry;
}

struct Options
{
    QList<int> sizesMiB { 16, 64, 256, 1024 };
    QList<int> tagsKiB { 1, 4, 64 };
    int tagSizeMiB = 256;
    int small = 10000;
    int recordings = 1000;
    QList<int> counts { 1000, 5000 };
    int compressedMiB = 256;
    QList<int> linearMiB { 8, 48, 256 };
    // The batch lines' job counts; empty: 1 and one per core.
    QList<int> jobs;
    // The batch lines over recordings of 1 MiB: how many; 0 leaves them out.
    int midSized = 200;
    int analysed = 50000;
    int rounds = 5;
    bool batch = true;
    bool bomb = true;
    // --window 0 leaves out the window's lines (the folder walk, the list).
    bool window = true;
    QString folder = QDir::tempPath();
    // The command-line program whose runs the single-recording lines time
    // (--cli PATH; by default the one built beside this benchmark).
    QString cli;
    // The C program that makes the same safe copies as a process of its
    // own, built beside this benchmark; none: those lines are left out.
    QString safeCopyProgram;
    // --generate PATH MIB [KIB]: write one recording and stop.
    QString generatePath;
    int generateMiB = 0;
    int generateKiB = 0;
    // --generate-small FOLDER N: write N small recordings and stop.
    QString smallFolder;
    int smallCount = 0;
};

struct Row
{
    QString operation;
    QString input;
    QString wall;
    QString cpu;
    QString peak;
    QString note;
};

QList<Row> table;

QString secondsText(double seconds)
{
    return QString::number(seconds, 'f', 3) + QStringLiteral(" s");
}

void addRow(const QString &operation, const QString &input, const ChildRun &run, const QString &note = QString())
{
    table.append({ operation, input, secondsText(run.seconds), secondsText(run.cpuSeconds),
                   QString::number(run.peakMiB, 'f', 1) + QStringLiteral(" MiB"),
                   run.ok ? note : QStringLiteral("FAILED ") + note });
}

void progress(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

QList<int> numberList(const QString &text)
{
    QList<int> numbers;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        numbers << part.toInt();
    return numbers;
}

bool parseOptions(const QStringList &arguments, Options &options)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const bool hasValue = i + 1 < arguments.size();
        if (argument == QLatin1String("--sizes") && hasValue)
            options.sizesMiB = numberList(arguments.at(++i));
        else if (argument == QLatin1String("--tags") && hasValue)
            options.tagsKiB = numberList(arguments.at(++i));
        else if (argument == QLatin1String("--tag-size") && hasValue)
            options.tagSizeMiB = arguments.at(++i).toInt();
        else if (argument == QLatin1String("--small") && hasValue)
            options.small = arguments.at(++i).toInt();
        else if (argument == QLatin1String("--generate") && i + 2 < arguments.size()) {
            options.generatePath = arguments.at(++i);
            options.generateMiB = arguments.at(++i).toInt();
            if (i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(QLatin1String("--")))
                options.generateKiB = arguments.at(++i).toInt();
        } else if (argument == QLatin1String("--generate-small") && i + 2 < arguments.size()) {
            options.smallFolder = arguments.at(++i);
            options.smallCount = arguments.at(++i).toInt();
        } else if (argument == QLatin1String("--recordings") && hasValue)
            options.recordings = arguments.at(++i).toInt();
        else if (argument == QLatin1String("--counts") && hasValue)
            options.counts = numberList(arguments.at(++i));
        else if (argument == QLatin1String("--compressed") && hasValue)
            options.compressedMiB = arguments.at(++i).toInt();
        else if (argument == QLatin1String("--linear") && hasValue)
            options.linearMiB = numberList(arguments.at(++i));
        else if (argument == QLatin1String("--jobs") && hasValue)
            options.jobs = numberList(arguments.at(++i));
        else if (argument == QLatin1String("--mid-sized") && hasValue)
            options.midSized = arguments.at(++i).toInt();
        else if (argument == QLatin1String("--analysed") && hasValue)
            options.analysed = arguments.at(++i).toInt();
        else if (argument == QLatin1String("--batch") && hasValue)
            options.batch = arguments.at(++i).toInt() != 0;
        else if (argument == QLatin1String("--bomb") && hasValue)
            options.bomb = arguments.at(++i).toInt() != 0;
        else if (argument == QLatin1String("--window") && hasValue)
            options.window = arguments.at(++i).toInt() != 0;
        else if (argument == QLatin1String("--cli") && hasValue)
            options.cli = arguments.at(++i);
        else if (argument == QLatin1String("--rounds") && hasValue)
            options.rounds = std::max(1, arguments.at(++i).toInt());
        else if (!argument.startsWith(QLatin1String("--")))
            options.folder = argument;
        else
            return false;
    }
    return true;
}

bool enoughSpace(const QString &folder, qint64 needed)
{
    QStorageInfo storage(folder);
    if (storage.bytesAvailable() >= needed)
        return true;
    std::fprintf(stderr, "%s: %lld MiB free, need %lld MiB\n", qPrintable(QDir::toNativeSeparators(folder)),
                 storage.bytesAvailable() / MiB, needed / MiB);
    return false;
}

// The bytes of path written to a new file copy beside it, in large pieces;
// the copy's open descriptor, not yet synced, or -1. Each piece's way to the
// disk is started as soon as it is written, as the repair's own copy does:
// a copy that leaves all its pages dirty until its sync waits for the
// system's dirty-page throttling and then for the whole write at once, and
// is no limit (a quarter slower at 256 MiB, and with a backup copy beside
// it slower than the repair with its backup).
int writeCopy(const QString &path, const QString &copy)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return -1;
    const int out = ::open(qPrintable(copy), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return -1;
    QByteArray buffer(int(MiB), Qt::Uninitialized);
    for (qint64 written = 0;;) {
        const qint64 got = in.read(buffer.data(), buffer.size());
        if (got == 0)
            return out;
        if (got < 0 || ::write(out, buffer.constData(), size_t(got)) != got) {
            ::close(out);
            return -1;
        }
        FileSafety::StartWriteBack(out, written, got);
        written += got;
    }
}

QString copyName(const QString &target)
{
    return target + QStringLiteral(".new");
}

// The physical limit of a crash-safe in-place replacement, as
// cp F F.new && sync F.new && mv F.new F does it: the file copied in large
// pieces beside itself, its copy brought to the disk and renamed over it.
bool safeCopyTo(const QString &path, const QString &target)
{
    const int out = writeCopy(path, copyName(target));
    const bool synced = out >= 0 && ::fdatasync(out) == 0;
    if (out >= 0)
        ::close(out);
    return synced && ::rename(qPrintable(copyName(target)), qPrintable(target)) == 0;
}

bool safeCopy(const QString &path)
{
    return safeCopyTo(path, path);
}

// The file read once in 1 MiB pieces: the least an analysis of it costs.
bool readWhole(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    QByteArray buffer(int(MiB), Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(buffer.data(), buffer.size());
        if (got <= 0)
            return got == 0;
    }
}

// The least a repair that reads its copy back costs: a safe copy whose copy
// is opened anew and read once, in 1 MiB pieces, before its sync. Where the
// disk's flush is cheap, that read is a large part of the whole, and no
// checked repair can come below this line.
bool checkedSafeCopy(const QString &path)
{
    const int out = writeCopy(path, copyName(path));
    const bool synced = out >= 0 && readWhole(copyName(path)) && ::fdatasync(out) == 0;
    if (out >= 0)
        ::close(out);
    return synced && ::rename(qPrintable(copyName(path)), qPrintable(path)) == 0;
}

// The same with a backup copy of path at backup: both copies written, then
// synced together, the backup renamed into place before the copy (so the
// file is never replaced before its backup is whole under its name), as a
// careful tool would, and as the repair with its backup does.
bool safeCopyWithBackup(const QString &path, const QString &backup)
{
    const int backupOut = writeCopy(path, copyName(backup));
    const int out = backupOut >= 0 ? writeCopy(path, copyName(path)) : -1;
    bool ok = out >= 0 && ::fdatasync(backupOut) == 0 && ::fdatasync(out) == 0;
    for (const int descriptor : { backupOut, out }) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    ok = ok && ::rename(qPrintable(copyName(backup)), qPrintable(backup)) == 0;
    return ok && ::rename(qPrintable(copyName(path)), qPrintable(path)) == 0;
}

// Runs work on threads threads, each taking the next of count pieces until
// none is left; true when every piece's work was.
bool onThreads(int threads, qsizetype count, const std::function<bool(qsizetype piece)> &work)
{
    std::atomic<qsizetype> next { 0 };
    std::atomic<bool> ok { true };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (qsizetype i = next++; i < count; i = next++) {
                if (!work(i))
                    ok = false;
            }
        });
    }
    for (std::thread &thread : pool)
        thread.join();
    return ok;
}

// What a careful tool that knows nothing of SWF would do for each of files
// on threads threads: a safe copy to the backup name, then a safe copy over
// the file itself.
bool safeCopiesWithBackups(const QStringList &files, int threads)
{
    return onThreads(threads, files.size(), [&files](qsizetype i) {
        return safeCopyTo(files.at(i), backupPath(files.at(i))) && safeCopy(files.at(i));
    });
}

// As many files as a batch commits in one group at most (half of what it
// holds in hand), so that the limit and the batch pay for as many journal
// commits.
const qsizetype SyncGroupFiles = BatchLimits().files / 2;

// The same with the syncs shared, the true limit of a batch: each thread
// takes a group of files, writes the backup and the copy of each, syncs them
// all (the first sync's journal commit takes all of them), gives the backups
// their names, syncs the folder once so that those names are durable before
// any file they protect is replaced, and renames the copies over the files.
bool groupSyncedCopiesWithBackups(const QStringList &files, int threads)
{
    const qsizetype groups = (files.size() + SyncGroupFiles - 1) / SyncGroupFiles;
    return onThreads(threads, groups, [&files](qsizetype group) {
        const qsizetype first = group * SyncGroupFiles;
        const qsizetype end = std::min(files.size(), first + SyncGroupFiles);
        std::vector<int> written;
        bool ok = true;
        for (qsizetype i = first; i < end && ok; ++i) {
            for (const QString &target : { backupPath(files.at(i)), files.at(i) }) {
                written.push_back(writeCopy(files.at(i), copyName(target)));
                ok = ok && written.back() >= 0;
            }
        }
        // Synced the way a batch syncs its group: every file's write-back
        // started and awaited first, so that ext4 allocates all of them in
        // one journal transaction and the first sync commits it for all.
        ok = ok && FileSafety::SyncTogether(written) == 0;
        for (const int fd : written) {
            if (fd >= 0)
                ::close(fd);
        }
        for (qsizetype i = first; i < end && ok; ++i) {
            const QString backup = backupPath(files.at(i));
            ok = ::rename(qPrintable(copyName(backup)), qPrintable(backup)) == 0;
        }
        const int folder = ::open(qPrintable(QFileInfo(files.at(first)).absolutePath()), O_RDONLY | O_DIRECTORY);
        ok = ok && folder >= 0 && ::fsync(folder) == 0;
        if (folder >= 0)
            ::close(folder);
        for (qsizetype i = first; i < end && ok; ++i)
            ok = ::rename(qPrintable(copyName(files.at(i))), qPrintable(files.at(i))) == 0;
        return ok;
    });
}

// A copy that is not measured: the next round's unrepaired file.
// The work file made anew from the original, and brought to the disk: the
// run measured next would otherwise meet the copy's dirty pages, written
// back under it or thrown away by its rename, and whichever of a pair came
// first would pay for the other.
bool restore(const QString &from, const QString &to)
{
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return false;
    QFile copy(to);
    return copy.open(QIODevice::ReadWrite) && ::fdatasync(copy.handle()) == 0;
}

struct Pairs
{
    QList<ChildRun> safe;
    QList<ChildRun> checkedSafe;
    QList<ChildRun> repair;
    QList<ChildRun> unchecked;
    QList<ChildRun> rewrite;
    // The command line's process, without and with its backup, against a
    // safe copy and a safe copy with a backup copy in the same round.
    QList<ChildRun> cli;
    QList<ChildRun> cliSafe;
    QList<ChildRun> cliBackup;
    QList<ChildRun> safeWithBackup;
    // The same safe copies made by a C program's process.
    QList<ChildRun> programSafe;
    QList<ChildRun> programSafeWithBackup;
    // An analysis with the drift and a sequential read of the file, both
    // with the file's pages dropped from the cache first.
    QList<ChildRun> coldAnalysis;
    QList<ChildRun> coldRead;
};

// Drops the file's pages from the cache, so that what reads it next reads
// the disk.
bool dropFromCache(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool dropped = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return dropped;
}

QString ratioText(const QList<ChildRun> &runs, const QList<ChildRun> &limits)
{
    QList<double> ratios;
    for (qsizetype i = 0; i < std::min(runs.size(), limits.size()); ++i)
        ratios << runs.at(i).seconds / limits.at(i).seconds;
    if (ratios.isEmpty())
        return QStringLiteral("-");
    std::sort(ratios.begin(), ratios.end());
    return QStringLiteral("%1x (%2-%3)")
            .arg(ratios.at(ratios.size() / 2), 0, 'f', 2)
            .arg(ratios.first(), 0, 'f', 2)
            .arg(ratios.last(), 0, 'f', 2);
}

// Runs the rounds on one generated recording and adds its lines.
void benchRecording(const Options &options, const QString &label, qint64 size, int videoBytes)
{
    // The original, the working file and a copy of it at once.
    if (!enoughSpace(options.folder, 3 * size + 512 * MiB))
        return;
    QTemporaryDir dir(options.folder + QStringLiteral("/bench_sonarell-XXXXXX"));
    if (!dir.isValid())
        return;
    const QString original = QDir::toNativeSeparators(dir.filePath(QStringLiteral("recording.swf")));
    const QString work = QDir::toNativeSeparators(dir.filePath(QStringLiteral("work.swf")));
    const QString mp3 = QDir::toNativeSeparators(dir.filePath(QStringLiteral("out.mp3")));

    progress(QStringLiteral("writing a recording of %1 ...").arg(label));
    // In a child too: the generator's buffers would otherwise stay in this
    // process and count in every later child's peak.
    if (!runInChild([&] { return generateRecording(original, size, 1, videoBytes); }).ok) {
        progress(QStringLiteral("cannot write %1").arg(original));
        return;
    }
    const RecordingPlan plan = planRecording(size, videoBytes);
    const QString input = QStringLiteral("%1 MiB, %2 tags").arg(QFileInfo(original).size() / MiB).arg(plan.tags());

    Pairs pairs;
    for (int round = 0; round < options.rounds; ++round) {
        progress(QStringLiteral("  round %1 of %2").arg(round + 1).arg(options.rounds));
        // Alternating the order, so that neither always meets a cache or a
        // disk queue the other left behind.
        const bool safeFirst = round % 2 == 0;
        if (!restore(original, work))
            return;
        const auto limits = [&] {
            pairs.safe << runInChild([&] { return safeCopy(work); });
            pairs.checkedSafe << runInChild([&] { return checkedSafeCopy(work); });
        };
        if (safeFirst)
            limits();
        pairs.repair << runInChild([&] { return repairFile(work, Backup::None) == Fixed; });
        if (!safeFirst)
            limits();
        if (!restore(original, work))
            return;
        pairs.unchecked << runInChild([&] {
            CFixSWFSound repair;
            repair.SkipCopyCheck();
            return repair.FixFile(work, Backup::None, FixMode::Repair) == Fixed;
        });
        pairs.rewrite << runInChild([&] { return SWFParse::CInjectInSWF().Save(work); });
        if (!options.cli.isEmpty()) {
            // As a user runs it: the process started, the file repaired
            // and synced, a line printed.
            const QStringList noBackup { QStringLiteral("--fix"), QStringLiteral("--no-backup"), work };
            const QString backup = backupPath(work);
            if (!restore(original, work))
                return;
            // The two limits stand on either side of the run, swapping sides
            // from round to round, so that each meets what the run leaves
            // behind (its freed pages, the disk's queue) as often as the run
            // meets what it leaves.
            const std::function<void()> forkSafe = [&] { pairs.cliSafe << runInChild([&] { return safeCopy(work); }); };
            const std::function<void()> programSafe = [&] {
                if (!options.safeCopyProgram.isEmpty())
                    pairs.programSafe << runProgram(options.safeCopyProgram, { work });
            };
            (safeFirst ? forkSafe : programSafe)();
            pairs.cli << runProgram(options.cli, noBackup);
            (safeFirst ? programSafe : forkSafe)();
            if (!restore(original, work))
                return;
            const std::function<void()> forkSafeWithBackup = [&] {
                pairs.safeWithBackup << runInChild([&] { return safeCopyWithBackup(work, backup); });
                QFile::remove(backup);
            };
            const std::function<void()> programSafeWithBackup = [&] {
                if (options.safeCopyProgram.isEmpty())
                    return;
                pairs.programSafeWithBackup << runProgram(options.safeCopyProgram, { work, backup });
                QFile::remove(backup);
            };
            (safeFirst ? forkSafeWithBackup : programSafeWithBackup)();
            pairs.cliBackup << runProgram(options.cli, { QStringLiteral("--fix"), work });
            QFile::remove(backup);
            (safeFirst ? programSafeWithBackup : forkSafeWithBackup)();
            const auto coldRead = [&] {
                if (dropFromCache(original))
                    pairs.coldRead << runInChild([&] { return readWhole(original); });
            };
            if (safeFirst)
                coldRead();
            if (dropFromCache(original)) {
                pairs.coldAnalysis << runInChild([&] {
                    const FixOutcome outcome
                            = fixFile(original, { FixMode::Analyse, Backup::Create, {}, {}, DriftScan::Measure });
                    return outcome.result == NotFixed && outcome.drift.measured;
                });
            }
            if (!safeFirst)
                coldRead();
        }
    }
    QFile::remove(work);

    const ChildRun safe = medianRun(pairs.safe);
    addRow(QStringLiteral("safe copy (copy + fdatasync + rename)"), input, safe, QStringLiteral("the limit"));
    addRow(QStringLiteral("safe copy read back before its sync"), input, medianRun(pairs.checkedSafe),
           QStringLiteral("the limit of a checked repair; / safe copy %1")
                   .arg(ratioText(pairs.checkedSafe, pairs.safe)));
    addRow(QStringLiteral("repair (repairFile, no backup)"), input, medianRun(pairs.repair),
           QStringLiteral("repair / safe copy %1; / read-back copy %2")
                   .arg(ratioText(pairs.repair, pairs.safe), ratioText(pairs.repair, pairs.checkedSafe)));
    addRow(QStringLiteral("repair without checking its copy"), input, medianRun(pairs.unchecked),
           QStringLiteral("unchecked / safe copy %1").arg(ratioText(pairs.unchecked, pairs.safe)));
    addRow(QStringLiteral("rewrite alone (CInjectInSWF::Save)"), input, medianRun(pairs.rewrite),
           QStringLiteral("rewrite / safe copy %1").arg(ratioText(pairs.rewrite, pairs.safe)));
    if (!pairs.cli.isEmpty()) {
        addRow(QStringLiteral("safe copy beside the command line"), input, medianRun(pairs.cliSafe),
               QStringLiteral("the limit"));
        addRow(QStringLiteral("sonarell-cli --fix --no-backup"), input, medianRun(pairs.cli),
               QStringLiteral("process / safe copy %1").arg(ratioText(pairs.cli, pairs.cliSafe)));
        addRow(QStringLiteral("safe copy with a backup copy"), input, medianRun(pairs.safeWithBackup),
               QStringLiteral("the limit with a backup"));
        addRow(QStringLiteral("sonarell-cli --fix (with backup)"), input, medianRun(pairs.cliBackup),
               QStringLiteral("process / safe copy with backup %1")
                       .arg(ratioText(pairs.cliBackup, pairs.safeWithBackup)));
        // A process against a process: the limit as a C program makes it,
        // its start included.
        if (!pairs.programSafe.isEmpty()) {
            addRow(QStringLiteral("safe copy by a C program"), input, medianRun(pairs.programSafe),
                   QStringLiteral("the limit as a process; sonarell-cli --fix --no-backup / it %1")
                           .arg(ratioText(pairs.cli, pairs.programSafe)));
            addRow(QStringLiteral("the same with a backup copy"), input, medianRun(pairs.programSafeWithBackup),
                   QStringLiteral("sonarell-cli --fix / it %1")
                           .arg(ratioText(pairs.cliBackup, pairs.programSafeWithBackup)));
        }
        addRow(QStringLiteral("cold sequential read, 1 MiB pieces"), input, medianRun(pairs.coldRead),
               QStringLiteral("the limit, cache dropped"));
        addRow(QStringLiteral("cold analysis with the drift"), input, medianRun(pairs.coldAnalysis),
               QStringLiteral("analysis / read %1").arg(ratioText(pairs.coldAnalysis, pairs.coldRead)));
    }

    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString ffmpegRow = QStringLiteral("ffmpeg -vn -c:a copy out.mp3");
    if (ffmpeg.isEmpty()) {
        table.append({ ffmpegRow, input, QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"),
                       QStringLiteral("skipped: no ffmpeg on PATH") });
        return;
    }
    const ChildRun run = runProgram(ffmpeg,
                                    { QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-i"), original,
                                      QStringLiteral("-vn"), QStringLiteral("-c:a"), QStringLiteral("copy"), mp3 });
    const qint64 extracted = QFileInfo(mp3).size();
    const qint64 mp3Bytes = qint64(plan.mp3Frames) * Mp3FrameBytes;
    QFile::remove(mp3);
    // A run that stopped early would flatter ffmpeg: the figure counts only
    // when every MP3 byte came out.
    if (!run.ok || extracted < mp3Bytes) {
        table.append({ ffmpegRow, input, QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"),
                       QStringLiteral("no figure: ffmpeg extracted %1 of %2 MP3 bytes").arg(extracted).arg(mp3Bytes) });
        return;
    }
    addRow(ffmpegRow, input, run,
           QStringLiteral("once; against the median safe copy %1x").arg(run.seconds / safe.seconds, 0, 'f', 2));
}

void benchRepairAgainstSafeCopy(const Options &options)
{
    for (const int sizeMiB : options.sizesMiB)
        benchRecording(options, QStringLiteral("%1 MiB").arg(sizeMiB), qint64(sizeMiB) * MiB, 0);
    for (const int kiB : options.tagsKiB) {
        benchRecording(options, QStringLiteral("%1 MiB with %2 KiB video tags").arg(options.tagSizeMiB).arg(kiB),
                       qint64(options.tagSizeMiB) * MiB, kiB * 1024);
    }
}

// Analysis of a folder of recordings of 64 to 512 KiB: the per-file cost of
// listing files.
void benchAnalysis(const Options &options)
{
    if (options.recordings <= 0 || !enoughSpace(options.folder, qint64(options.recordings) * 512 * 1024 + 256 * MiB))
        return;
    QTemporaryDir dir(options.folder + QStringLiteral("/bench_sonarell-XXXXXX"));
    if (!dir.isValid())
        return;
    progress(QStringLiteral("writing %1 recordings ...").arg(options.recordings));
    const ChildRun written = runInChild([&] {
        for (int i = 0; i < options.recordings; ++i) {
            const qint64 size = (64 + (i * 37) % 449) * 1024;
            if (!generateRecording(dir.filePath(QStringLiteral("rec%1.swf").arg(i, 5, 10, QLatin1Char('0'))), size,
                                   quint32(i + 1)))
                return false;
        }
        return true;
    });
    if (!written.ok) {
        progress(QStringLiteral("cannot write the recordings"));
        return;
    }
    qint64 bytes = 0;
    walkPath(dir.path(), [&](const QString &file) { bytes += QFileInfo(file).size(); });

    int needingRepair = 0;
    auto analyseAll = [&] {
        needingRepair = 0;
        walkPath(dir.path(), [&](const QString &file) { needingRepair += analyseFile(file) == NotFixed; });
    };
    analyseAll(); // warms the file cache, so the figure is the program's own
    const ChildRun run = runInChild([&] {
        analyseAll();
        return needingRepair == options.recordings;
    });
    Row row { QStringLiteral("analysis per file"),
              QStringLiteral("%1 recordings, %2 MiB").arg(options.recordings).arg(bytes / MiB),
              QString::number(run.seconds * 1000.0 / options.recordings, 'f', 3) + QStringLiteral(" ms"),
              QString::number(run.cpuSeconds * 1000.0 / options.recordings, 'f', 3) + QStringLiteral(" ms"),
              QString::number(run.peakMiB, 'f', 1) + QStringLiteral(" MiB"),
              QStringLiteral("whole folder %1").arg(secondsText(run.seconds)) };
    if (!run.ok)
        row.note.prepend(QStringLiteral("FAILED "));
    table.append(row);
}

// Analysis of a compression bomb: a 1 MiB compressed file whose one huge tag
// inflates to 1 GiB of zeros. The file is inflated as it is read, so the
// time is that of inflating once and the memory stays that of a small file.
void benchCompressionBomb(const Options &options)
{
    constexpr qint64 Inflated = 1024 * MiB;
    QTemporaryDir dir(options.folder + QStringLiteral("/bench_sonarell-XXXXXX"));
    if (!dir.isValid())
        return;
    const QString bomb = QDir::toNativeSeparators(dir.filePath(QStringLiteral("bomb.swf")));
    progress(QStringLiteral("writing a compression bomb ..."));
    if (!runInChild([&] { return writeCompressed(bomb, hugeTagRecording(61, Inflated)); }).ok)
        return;
    QList<ChildRun> runs;
    for (int round = 0; round < options.rounds; ++round)
        runs << runInChild([&] { return analyseFile(bomb) == NotFixed; });
    addRow(QStringLiteral("analysis of a compression bomb"),
           QStringLiteral("%1 KiB inflating to %2 MiB").arg(QFileInfo(bomb).size() / 1024).arg(Inflated / MiB),
           medianRun(runs), QStringLiteral("inflated as read, never held"));
}

// Analysis of a compressed recording against zlib inflating its stream
// alone: the analysis checks the whole stream before it judges the file, so
// it costs about one inflation more than a look at the first frames. The
// same file with one bit flipped in the middle of its stream is refused at
// the same cost. The three runs of a round take turns going first.
void benchCompressedAnalysis(const Options &options)
{
    if (options.compressedMiB <= 0)
        return;
    const qint64 size = qint64(options.compressedMiB) * MiB;
    if (!enoughSpace(options.folder, 3 * size + 256 * MiB))
        return;
    QTemporaryDir dir(options.folder + QStringLiteral("/bench_sonarell-XXXXXX"));
    if (!dir.isValid())
        return;
    const QString plain = QDir::toNativeSeparators(dir.filePath(QStringLiteral("plain.swf")));
    const QString packed = QDir::toNativeSeparators(dir.filePath(QStringLiteral("packed.swf")));
    const QString damaged = QDir::toNativeSeparators(dir.filePath(QStringLiteral("damaged.swf")));
    progress(QStringLiteral("writing a compressed recording of %1 MiB ...").arg(options.compressedMiB));
    if (!runInChild([&] { return generateRecording(plain, size) && deflateSwf(plain, packed); }).ok)
        return;
    QFile::remove(plain);
    QFile flipped(damaged);
    if (!QFile::copy(packed, damaged) || !flipped.open(QIODevice::ReadWrite) || !flipped.seek(flipped.size() / 2))
        return;
    const char byte = char(flipped.peek(1).at(0) ^ 0x10);
    if (flipped.write(&byte, 1) != 1 || !flipped.flush())
        return;
    flipped.close();

    QList<ChildRun> runs[3];
    const std::function<bool()> jobs[3] = {
        [&] { return inflateSwf(packed); },
        [&] { return analyseFile(packed) == NotFixed; },
        [&] { return analyseFile(damaged) == NotCapturonVideo; },
    };
    for (int round = 0; round < options.rounds; ++round) {
        progress(QStringLiteral("  round %1 of %2").arg(round + 1).arg(options.rounds));
        for (int turn = 0; turn < 3; ++turn) {
            const int job = (round + turn) % 3;
            runs[job] << runInChild(jobs[job]);
        }
    }
    const QString input = QStringLiteral("%1 MiB inflating to %2 MiB")
                                  .arg(QFileInfo(packed).size() / MiB)
                                  .arg(options.compressedMiB);
    addRow(QStringLiteral("zlib inflate of the stream alone"), input, medianRun(runs[0]), QStringLiteral("the limit"));
    addRow(QStringLiteral("analysis of the compressed recording"), input, medianRun(runs[1]),
           QStringLiteral("analysis / inflate %1").arg(ratioText(runs[1], runs[0])));
    addRow(QStringLiteral("analysis, one bit flipped mid-stream"), input, medianRun(runs[2]),
           QStringLiteral("refused; analysis / inflate %1").arg(ratioText(runs[2], runs[0])));
}

// What a compressed recording of one size and kind costs to analyse with its
// drift and to repair, against zlib inflating its stream alone and a safe
// copy of its inflated size. The four runs of a round take turns going
// first; the repair's limit in a round is three inflations (its scan, its
// rewrite, the check of its copy) and that round's safe copy.
void benchCompressedRecording(const Options &options, int sizeMiB, Video video)
{
    const qint64 size = qint64(sizeMiB) * MiB;
    if (!enoughSpace(options.folder, 5 * size + 256 * MiB))
        return;
    QTemporaryDir dir(options.folder + QStringLiteral("/bench_sonarell-XXXXXX"));
    if (!dir.isValid())
        return;
    const QString plain = QDir::toNativeSeparators(dir.filePath(QStringLiteral("plain.swf")));
    const QString packed = QDir::toNativeSeparators(dir.filePath(QStringLiteral("packed.swf")));
    const QString work = QDir::toNativeSeparators(dir.filePath(QStringLiteral("work.swf")));
    const QString kind = video == Video::ScreenLike ? QStringLiteral("screen-like") : QStringLiteral("noise");
    progress(QStringLiteral("writing a compressed %1 recording of %2 MiB ...").arg(kind).arg(sizeMiB));
    if (!runInChild([&] { return generateRecording(plain, size, 1, 0, video) && deflateSwf(plain, packed); }).ok)
        return;

    QList<ChildRun> runs[4];
    const std::function<bool()> jobs[4] = {
        [&] { return inflateSwf(packed); },
        [&] { return safeCopy(plain); },
        [&] {
            const FixOutcome outcome
                    = fixFile(packed, { FixMode::Analyse, Backup::Create, {}, {}, DriftScan::Measure });
            return outcome.result == NotFixed && outcome.drift.measured;
        },
        [&] {
            const FixOutcome outcome = fixFile(work, { FixMode::Repair, Backup::None, {}, {} });
            return outcome.result == Fixed && outcome.verified;
        },
    };
    for (int round = 0; round < options.rounds; ++round) {
        progress(QStringLiteral("  round %1 of %2").arg(round + 1).arg(options.rounds));
        if (!restore(packed, work))
            return;
        for (int turn = 0; turn < 4; ++turn) {
            const int job = (round + turn) % 4;
            runs[job] << runInChild(jobs[job]);
        }
    }
    QList<ChildRun> repairLimits;
    for (qsizetype i = 0; i < std::min(runs[0].size(), runs[1].size()); ++i) {
        ChildRun limit = runs[1].at(i);
        limit.seconds += 3 * runs[0].at(i).seconds;
        repairLimits << limit;
    }
    const QString input = QStringLiteral("%1 MiB %2, packed %3x")
                                  .arg(QFileInfo(plain).size() / MiB)
                                  .arg(kind)
                                  .arg(double(QFileInfo(plain).size()) / QFileInfo(packed).size(), 0, 'f', 1);
    addRow(QStringLiteral("zlib inflate of the stream alone"), input, medianRun(runs[0]), QStringLiteral("the limit"));
    addRow(QStringLiteral("safe copy of the inflated size"), input, medianRun(runs[1]), QString());
    addRow(QStringLiteral("analysis with the drift (--json)"), input, medianRun(runs[2]),
           QStringLiteral("analysis / inflate %1").arg(ratioText(runs[2], runs[0])));
    addRow(QStringLiteral("repair, checked and synced"), input, medianRun(runs[3]),
           QStringLiteral("repair / (3 inflates + safe copy) %1").arg(ratioText(runs[3], repairLimits)));
}

void benchCompressedRecordings(const Options &options)
{
    for (const Video video : { Video::Noise, Video::ScreenLike }) {
        for (const int sizeMiB : options.linearMiB)
            benchCompressedRecording(options, sizeMiB, video);
    }
}

// count copies of recording in folder, named rec00000.swf on.
bool writeCopies(const QString &folder, const QByteArray &recording, int count)
{
    for (int i = 0; i < count; ++i) {
        QFile file(QDir(folder).filePath(QStringLiteral("rec%1.swf").arg(i, 5, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly) || file.write(recording) != recording.size())
            return false;
    }
    return true;
}

bool makeSmallRecordings(const QString &folder, int count)
{
    return writeCopies(folder, recordingNeedingRepair(), count);
}

// Many small recordings in one folder, each repaired in place, against a
// safe copy of each. One job: the command line's parallel jobs will add a
// line per job count here.
void benchSmallRecordings(const Options &options)
{
    if (options.small <= 0)
        return;
    QTemporaryDir dir(options.folder + QStringLiteral("/bench_sonarell-XXXXXX"));
    if (!dir.isValid())
        return;
    const int jobs = std::max(2, QThread::idealThreadCount());
    const qint64 bytes = recordingNeedingRepair().size();
    const QString input = QStringLiteral("%1 files of %2 bytes").arg(options.small).arg(bytes);
    const auto everyFile = [&](const std::function<bool(const QString &)> &work) {
        bool ok = true;
        walkPath(dir.path(), [&](const QString &file) { ok = work(file) && ok; });
        return ok;
    };
    Pairs pairs;
    QList<ChildRun> parallel;
    for (int round = 0; round < options.rounds; ++round) {
        progress(QStringLiteral("%1 small recordings, round %2 of %3")
                         .arg(options.small)
                         .arg(round + 1)
                         .arg(options.rounds));
        if (!makeSmallRecordings(dir.path(), options.small))
            return;
        const auto safe = [&] { return runInChild([&] { return everyFile(safeCopy); }); };
        const auto repair = [&] {
            return runInChild([&] {
                return everyFile([](const QString &file) { return repairFile(file, Backup::None) == Fixed; });
            });
        };
        // The command line's way with many files: the shared batch, with
        // several files in hand at once.
        const auto repairInParallel = [&] {
            return runInChild([&] {
                QList<FileEntry> entries;
                walkPath(dir.path(), [&](const QString &file) { entries.append(listedAs(file, NotFixed)); });
                BatchControl control;
                control.jobs = jobs;
                repairEntries(entries, { FixMode::Repair, Backup::None, {}, {} }, control);
                return std::all_of(entries.cbegin(), entries.cend(),
                                   [](const FileEntry &entry) { return entry.status() == Fixed; });
            });
        };
        if (round % 2 == 0) {
            pairs.safe << safe();
            pairs.repair << repair();
        } else {
            pairs.repair << repair();
            pairs.safe << safe();
        }
        // Every file is repaired now; the parallel run gets fresh ones.
        if (!makeSmallRecordings(dir.path(), options.small))
            return;
        parallel << repairInParallel();
    }
    addRow(QStringLiteral("safe copy of each small file"), input, medianRun(pairs.safe), QStringLiteral("the limit"));
    addRow(QStringLiteral("repair each small file, 1 job"), input, medianRun(pairs.repair),
           QStringLiteral("repair / safe copy %1").arg(ratioText(pairs.repair, pairs.safe)));
    addRow(QStringLiteral("repair each small file, %1 jobs").arg(jobs), input, medianRun(parallel),
           QStringLiteral("repair / safe copy %1").arg(ratioText(parallel, pairs.safe)));
}

template <typename Work> double timed(Work work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

// The folder walk alone, on the shapes that once made it slow: one file
// beneath a deep chain of folders, and a chain where every level holds two
// links to the next (a file reachable by 2^levels paths).
void benchFolderWalk(const Options &options)
{
    constexpr int depth = 1000;
    constexpr int diamondLevels = 16;
    QTemporaryDir dir(options.folder + QStringLiteral("/bench_sonarell-XXXXXX"));
    QString deepest = dir.filePath(QStringLiteral("deep"));
    for (int level = 1; level < depth; ++level)
        deepest += QStringLiteral("/d");
    QDir root(dir.path());
    bool made = dir.isValid() && QDir().mkpath(deepest) && writeFile(deepest + QStringLiteral("/f.swf"), "x");
    for (int level = 0; made && level < diamondLevels; ++level) {
        const QString from = level == 0 ? QStringLiteral("diamond") : QStringLiteral("real/%1").arg(level);
        const QString to = dir.filePath(QStringLiteral("real/%1").arg(level + 1));
        made = root.mkpath(from) && root.mkpath(to) && QFile::link(to, dir.filePath(from + QStringLiteral("/a")))
                && QFile::link(to, dir.filePath(from + QStringLiteral("/b")));
    }
    made = made && writeFile(dir.filePath(QStringLiteral("real/%1/f.swf").arg(diamondLevels)), "x");
    if (!made) {
        progress(QStringLiteral("cannot build the folder trees"));
        return;
    }
    const auto walkRow = [&](const QString &start, const QString &input) {
        qsizetype files = 0;
        WalkReport report;
        const double seconds = timed([&] {
            walkPath(
                    dir.filePath(start), WalkOptions(), [&](const QString &) { ++files; }, report);
        });
        QString note = QStringLiteral("%1 file(s) listed, %2 repeated folders skipped")
                               .arg(files)
                               .arg(report.repeatedFolders);
        if (files != 1 || !report.problems.isEmpty())
            note.prepend(QStringLiteral("FAILED "));
        table.append({ QStringLiteral("folder walk"), input, secondsText(seconds), QStringLiteral("-"),
                       QStringLiteral("-"), note });
    };
    progress(QStringLiteral("walking folder trees ..."));
    walkRow(QStringLiteral("deep"), QStringLiteral("one file %1 levels deep").arg(depth));
    walkRow(QStringLiteral("diamond"), QStringLiteral("two links per level, %1 levels").arg(diamondLevels));
}

// The window reads what it is given on a thread of its own; a figure for
// listing is taken once the list shows the files.
void listAndWait(Sonarell &window, const QStringList &paths)
{
    window.addPaths(paths);
    while (window.isBusy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Adding a folder to the window's list. Beside it: analysing the same files
// alone, and the naive upkeep that rebuilds every row after each file, whose
// cost grows with the square of the list (skipped above 2000 files).
void benchFileList(const Options &options)
{
    for (const int count : options.counts) {
        QTemporaryDir dir(options.folder + QStringLiteral("/bench_sonarell-XXXXXX"));
        if (!dir.isValid() || !makeSmallRecordings(dir.path(), count)) {
            progress(QStringLiteral("cannot write %1 files").arg(count));
            continue;
        }
        progress(QStringLiteral("adding %1 files to the list ...").arg(count));
        const auto analyseOnly = [&] { walkPath(dir.path(), [](const QString &file) { analyseFile(file); }); };
        analyseOnly(); // warms the file cache
        const double analyse = timed(analyseOnly);
        int listed = 0;
        const double add = timed([&] {
            Sonarell window;
            listAndWait(window, { dir.path() });
            for (const FileEntry &entry : window.files())
                listed += entry.status() == NotFixed;
        });
        const double upkeep = std::max(0.0, add - analyse);
        QString note = QStringLiteral("analysis alone %1, list upkeep %2 (%3 %)")
                               .arg(secondsText(analyse), secondsText(upkeep))
                               .arg(add > 0 ? 100.0 * upkeep / add : 0.0, 0, 'f', 1);
        if (listed != count)
            note.prepend(QStringLiteral("FAILED (%1 listed as not fixed) ").arg(listed));
        if (count <= 2000) {
            const double naive = timed([&] {
                Sonarell window;
                walkPath(dir.path(), [&](const QString &file) {
                    listAndWait(window, { file });
                    window.refreshList();
                });
            });
            note += QStringLiteral("; rebuilding after each file %1").arg(secondsText(naive));
        }
        table.append({ QStringLiteral("add a folder to the window's list"),
                       QStringLiteral("%1 files of %2 bytes").arg(count).arg(recordingNeedingRepair().size()),
                       secondsText(add), QStringLiteral("-"), QStringLiteral("-"), note });
    }
}

// Many rows in the window's list: adding them (each file's analysis, here
// the quick refusal of a missing file, included) and taking them all out
// again as one selection, which the list does in one change of its model.
void benchListRows()
{
    constexpr int rowCount = 20000;
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < rowCount; ++i)
        paths << dir.filePath(QStringLiteral("missing-%1.swf").arg(i));
    progress(QStringLiteral("adding and removing %1 rows ...").arg(rowCount));
    Sonarell window;
    // The window tells that the files are missing in a message box of its
    // own, which waits for a user; the figure is for the list alone.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->accept();
    });
    answer.start(10);
    const double add = timed([&] { listAndWait(window, paths); });
    auto *list = window.findChild<QAbstractItemView *>(QStringLiteral("listFiles"));
    list->selectAll();
    const double remove = timed([&] { window.remove(); });
    QString note = QStringLiteral("adding %1, removing them all %2").arg(secondsText(add), secondsText(remove));
    if (!window.files().isEmpty())
        note.prepend(QStringLiteral("FAILED (%1 rows left) ").arg(window.files().size()));
    table.append({ QStringLiteral("add and remove rows in the window's list"),
                   QStringLiteral("%1 missing files").arg(rowCount), secondsText(add + remove), QStringLiteral("-"),
                   QStringLiteral("-"), note });
}

// The command line's batch over a folder of recordings, with one job and
// with one per core (or the job counts asked for): 2,000 small files, and
// 200 of 1 MiB (--mid-sized), each repaired (backed up first, as
// sonarell-cli does by default), against two limits on as many threads: safe
// copies with backups, each synced alone, and the same copies synced in
// groups as a batch may sync them; the repair both through the library's
// batch and as a user runs it, the command line's process walking the
// folder, analysing and repairing it; and 50,000 small files analysed,
// through the library's batch as the command line drives it. The folder of
// larger files shows what a batch keeps in hand per file: its peak must not
// grow with the files that wait for their commit.
void benchBatchJobs(const Options &options)
{
    constexpr int smallCount = 2000;
    const int analyseCount = options.analysed;
    const int cores = std::max(1, QThread::idealThreadCount());
    const QList<int> jobCounts = !options.jobs.isEmpty() ? options.jobs
            : cores > 1                                  ? QList<int> { 1, cores }
                                                         : QList<int> { 1 };
    const auto listed = [](const QString &folder) {
        QStringList files;
        walkPath(folder, [&files](const QString &file) { files.append(file); });
        return files;
    };

    const auto copiesOf = [](const QByteArray &recording, int count) {
        return [recording, count](const QString &folder) { return writeCopies(folder, recording, count); };
    };
    struct Folder
    {
        int count;
        qint64 bytes;
        std::function<bool(const QString &folder)> make;
    };
    QList<Folder> folders { { smallCount, recordingNeedingRepair().size(),
                              copiesOf(recordingNeedingRepair(), smallCount) } };
    if (options.midSized > 0) {
        QTemporaryDir dir(options.folder + QStringLiteral("/bench_sonarell-XXXXXX"));
        const QString path = dir.filePath(QStringLiteral("mid.swf"));
        QFile generated(path);
        if (dir.isValid() && generateRecording(path, MiB) && generated.open(QIODevice::ReadOnly)) {
            const QByteArray recording = generated.readAll();
            folders.append({ options.midSized, recording.size(), copiesOf(recording, options.midSized) });
        }
    }

    for (const Folder &folder : folders) {
        const int repairCount = folder.count;
        if (!enoughSpace(options.folder, 3 * repairCount * std::max<qint64>(folder.bytes, 8 * 1024) + 256 * MiB))
            continue;
        // Each run gets a folder of fresh recordings, without backups; the
        // limits run on as many threads, all in turns within each round.
        const auto inFreshFolder = [&](const std::function<ChildRun(const QString &folder)> &run) {
            QTemporaryDir dir(options.folder + QStringLiteral("/bench_sonarell-XXXXXX"));
            if (!dir.isValid() || !folder.make(dir.path()))
                return ChildRun();
            return run(dir.path());
        };
        const auto inChild = [&](const std::function<bool(const QStringList &)> &work) {
            return [&, work](const QString &folder) {
                const QStringList files = listed(folder);
                return runInChild([&] { return work(files); });
            };
        };
        const auto cliRun = [&](int jobs) {
            return [&, jobs](const QString &folder) {
                return runProgram(options.cli,
                                  { QStringLiteral("--fix"), QStringLiteral("-j"), QString::number(jobs), folder });
            };
        };
        const int kinds = options.cli.isEmpty() ? 3 : 4;
        for (const int jobs : jobCounts) {
            QList<ChildRun> runs[4];
            const std::function<bool(const QStringList &)> work[3] = {
                [&](const QStringList &files) { return safeCopiesWithBackups(files, jobs); },
                [&](const QStringList &files) { return groupSyncedCopiesWithBackups(files, jobs); },
                [&](const QStringList &files) {
                    QList<FileEntry> entries;
                    for (const QString &file : files)
                        entries.append(listedAs(file, NotFixed));
                    BatchControl control;
                    control.jobs = jobs;
                    return repairEntries(entries, { FixMode::Repair, Backup::Create, {}, {} }, control) == repairCount
                            && std::all_of(entries.cbegin(), entries.cend(),
                                           [](const FileEntry &entry) { return entry.status() == Fixed; });
                },
            };
            for (int round = 0; round < options.rounds; ++round) {
                progress(QStringLiteral("repairing %1 files of %2 bytes with %3 job(s), round %4 of %5 ...")
                                 .arg(repairCount)
                                 .arg(folder.bytes)
                                 .arg(jobs)
                                 .arg(round + 1)
                                 .arg(options.rounds));
                for (int turn = 0; turn < kinds; ++turn) {
                    const int which = (round + turn) % kinds;
                    runs[which] << (which < 3 ? inFreshFolder(inChild(work[which])) : inFreshFolder(cliRun(jobs)));
                }
            }
            const QString files = QStringLiteral("%1 files of %2 bytes").arg(repairCount).arg(folder.bytes);
            addRow(QStringLiteral("safe copies with backups, %1 thread(s)").arg(jobs), files, medianRun(runs[0]),
                   QStringLiteral("the per-file limit"));
            addRow(QStringLiteral("group-synced safe copies with backups, %1 thread(s)").arg(jobs), files,
                   medianRun(runs[1]),
                   QStringLiteral("the folder's limit, %1 files a group; / per-file %2")
                           .arg(SyncGroupFiles)
                           .arg(ratioText(runs[1], runs[0])));
            addRow(QStringLiteral("batch repair with backups, %1 job(s)").arg(jobs), files, medianRun(runs[2]),
                   QStringLiteral("repair / per-file copies %1; / group-synced %2")
                           .arg(ratioText(runs[2], runs[0]), ratioText(runs[2], runs[1])));
            if (kinds > 3) {
                addRow(QStringLiteral("sonarell-cli --fix -j %1 on the folder").arg(jobs), files, medianRun(runs[3]),
                       QStringLiteral("process / group-synced %1; / batch repair %2")
                               .arg(ratioText(runs[3], runs[1]), ratioText(runs[3], runs[2])));
            }
        }
    }

    if (analyseCount <= 0)
        return;
    QTemporaryDir dir(options.folder + QStringLiteral("/bench_sonarell-XXXXXX"));
    if (!dir.isValid() || !makeSmallRecordings(dir.path(), analyseCount)) {
        progress(QStringLiteral("cannot write %1 files").arg(analyseCount));
        return;
    }
    const QStringList files = listed(dir.path());
    for (const int jobs : jobCounts) {
        progress(QStringLiteral("analysing %1 files with %2 job(s) ...").arg(analyseCount).arg(jobs));
        BatchControl control;
        control.jobs = jobs;
        analyseFiles(files, control); // warms the file cache
        QList<FileEntry> entries;
        const double seconds = timed([&] { entries = analyseFiles(files, control); });
        const auto needing = std::count_if(entries.cbegin(), entries.cend(),
                                           [](const FileEntry &entry) { return entry.status() == NotFixed; });
        QString note
                = QStringLiteral("%1 job(s); %2 ms per file").arg(jobs).arg(seconds * 1000.0 / analyseCount, 0, 'f', 3);
        if (needing != analyseCount)
            note.prepend(QStringLiteral("FAILED (%1 need repair) ").arg(needing));
        table.append({ QStringLiteral("batch analysis"),
                       QStringLiteral("%1 files of %2 bytes").arg(analyseCount).arg(recordingNeedingRepair().size()),
                       secondsText(seconds), QStringLiteral("-"), QStringLiteral("-"), note });
    }
}

void printTable()
{
    const QStringList header { QStringLiteral("operation"), QStringLiteral("input"),    QStringLiteral("wall"),
                               QStringLiteral("cpu"),       QStringLiteral("peak RSS"), QStringLiteral("note") };
    QList<QStringList> lines { header };
    for (const Row &row : std::as_const(table))
        lines.append({ row.operation, row.input, row.wall, row.cpu, row.peak, row.note });
    QList<qsizetype> widths(header.size(), 0);
    for (const QStringList &line : std::as_const(lines)) {
        for (qsizetype column = 0; column < line.size(); ++column)
            widths[column] = std::max(widths[column], line.at(column).size());
    }
    for (const QStringList &line : std::as_const(lines)) {
        QString text;
        for (qsizetype column = 0; column < line.size(); ++column) {
            const bool number = column >= 2 && column <= 4;
            const QString cell = number ? line.at(column).rightJustified(widths[column])
                                        : line.at(column).leftJustified(widths[column]);
            text += cell + QStringLiteral("  ");
        }
        std::printf("%s\n", qPrintable(text.trimmed()));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Options options;
    if (!parseOptions(arguments, options)) {
        std::fprintf(stderr,
                     "usage: bench_sonarell [--sizes MIB,...] [--tags KIB,...] [--tag-size MIB] "
                     "[--small N] [--recordings N] [--counts N,...] [--compressed MIB] [--linear MIB,...] "
                     "[--batch 0|1] [--jobs N,...] [--mid-sized N] [--analysed N] [--bomb 0|1] [--window 0|1] "
                     "[--rounds N] [--cli PATH] [FOLDER]\n"
                     "       bench_sonarell --generate PATH MIB [KIB]\n"
                     "       bench_sonarell --generate-small FOLDER N\n");
        return 2;
    }
    if (options.cli.isEmpty()) {
        const QString beside = QFileInfo(arguments.first()).absolutePath() + QStringLiteral("/../cli/sonarell-cli");
        if (QFileInfo(beside).isExecutable())
            options.cli = QFileInfo(beside).canonicalFilePath();
    }
    const QString safeCopyProgram = QFileInfo(arguments.first()).absolutePath() + QStringLiteral("/bench_safecopy");
    if (QFileInfo(safeCopyProgram).isExecutable())
        options.safeCopyProgram = QFileInfo(safeCopyProgram).canonicalFilePath();
    if (!options.generatePath.isEmpty())
        return generateRecording(options.generatePath, qint64(options.generateMiB) * MiB, 1, options.generateKiB * 1024)
                ? 0
                : 1;
    if (!options.smallFolder.isEmpty())
        return QDir().mkpath(options.smallFolder) && makeSmallRecordings(options.smallFolder, options.smallCount) ? 0
                                                                                                                  : 1;
    installZlib();

    // The forked measurements come first, while this process is still small:
    // a child starts out sharing every page its parent has.
    const ChildRun idle = runInChild([] { return true; });
    table.append({ QStringLiteral("child doing nothing"), QStringLiteral("-"), secondsText(idle.seconds),
                   secondsText(idle.cpuSeconds), QString::number(idle.peakMiB, 'f', 1) + QStringLiteral(" MiB"),
                   QStringLiteral("the floor of every peak below") });
    benchRepairAgainstSafeCopy(options);
    benchSmallRecordings(options);
    benchAnalysis(options);
    if (options.batch)
        benchBatchJobs(options);
    if (options.bomb)
        benchCompressionBomb(options);
    benchCompressedAnalysis(options);
    benchCompressedRecordings(options);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (options.window) {
        benchFolderWalk(options);
        benchFileList(options);
        benchListRows();
    }

    printTable();
    // The figures depend on the file system as much as on the code: a sync
    // costs a journal commit on one and only a write on another.
    const QStorageInfo storage(options.folder);
    std::printf("\nfiles written in %s, on %s (%s)\n", qPrintable(QDir::toNativeSeparators(options.folder)),
                storage.device().constData(), storage.fileSystemType().constData());
    for (const Row &row : std::as_const(table)) {
        if (row.note.startsWith(QLatin1String("FAILED")))
            return 1;
    }
    return 0;
}
