// What Sonarell's work costs, as one table:
//
// - analysis time per file over a folder of recordings;
// - repair time and peak memory of large generated recordings, next to a
//   plain copy of the same file, a copy by QFile::copy and ffmpeg copying the
//   MP3 stream out of it (ffmpeg -i file.swf -vn -c:a copy out.mp3), each
//   measured in a forked child of its own, median of a few rounds;
// - analysis time and peak memory of a compression bomb;
// - the time to add folders of small recordings to the window's list, against
//   analysing the same files alone (the difference is the list's own upkeep)
//   and against the naive upkeep that rebuilds every row after each file.
//
//     bench_sonarell [--sizes MIB,...] [--recordings N] [--counts N,...]
//                    [--rounds N] [FOLDER]
//
// Defaults: --sizes 200,1024 --recordings 1000 --counts 1000,5000 --rounds 3,
// FOLDER the system's temp folder. Everything generated is removed again.
// Progress goes to standard error, the table to standard output.

#include "bench/childrun.h"
#include "bench/recordinggenerator.h"

#include "repair/batch.h"
#include "repair/fixresult.h"
#include "repair/folderwalk.h"
#include "support/hugetagfile.h"
#include "support/recordings.h"
#include "repair/repairfile.h"
#include "app/sonarell.h"
#include "support/swfbuilder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;

struct Options
{
    QList<int> sizesMiB { 200, 1024 };
    int recordings = 1000;
    QList<int> counts { 1000, 5000 };
    int rounds = 3;
    QString folder = QDir::tempPath();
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
        else if (argument == QLatin1String("--recordings") && hasValue)
            options.recordings = arguments.at(++i).toInt();
        else if (argument == QLatin1String("--counts") && hasValue)
            options.counts = numberList(arguments.at(++i));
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

// The plain copy a repair is weighed against: the file read and written in
// large pieces and flushed to the disk, as the repair's atomic save is.
bool plainCopy(const QString &from, const QString &to)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray buffer(int(MiB), Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(buffer.data(), buffer.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (out.write(buffer.constData(), got) != got)
            return false;
    }
    return out.flush() && ::fdatasync(out.handle()) == 0;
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

void benchLargeRecording(const Options &options, int sizeMiB)
{
    const qint64 size = qint64(sizeMiB) * MiB;
    // The original, the working copy and the repair's temporary file at once.
    if (!enoughSpace(options.folder, 3 * size + 512 * MiB))
        return;
    QTemporaryDir dir(options.folder + QStringLiteral("/bench_sonarell-XXXXXX"));
    if (!dir.isValid())
        return;
    const QString original = QDir::toNativeSeparators(dir.filePath(QStringLiteral("recording.swf")));
    const QString work = QDir::toNativeSeparators(dir.filePath(QStringLiteral("work.swf")));
    const QString mp3 = QDir::toNativeSeparators(dir.filePath(QStringLiteral("out.mp3")));

    progress(QStringLiteral("writing a %1 MiB recording ...").arg(sizeMiB));
    // In a child too: the generator's buffers would otherwise stay in this
    // process and count in every later child's peak.
    if (!runInChild([&] { return generateRecording(original, size); }).ok) {
        progress(QStringLiteral("cannot write %1").arg(original));
        return;
    }
    const RecordingPlan plan = planRecording(size);
    const QString input =
            QStringLiteral("%1 MiB, %2 frames").arg(QFileInfo(original).size() / MiB).arg(plan.swfFrames);
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));

    // Rounds alternate the operations, so that none always meets a file cache
    // another one warmed.
    QList<ChildRun> copies, repairs, qtCopies, ffmpegRuns;
    for (int round = 0; round < options.rounds; ++round) {
        progress(QStringLiteral("  round %1 of %2").arg(round + 1).arg(options.rounds));
        QFile::remove(work);
        copies << runInChild([&] { return plainCopy(original, work); });
        repairs << runInChild([&] { return repairFile(work, Backup::None) == Fixed; });
        QFile::remove(work);
        qtCopies << runInChild([&] { return QFile::copy(original, work); });
        QFile::remove(work);
        if (!ffmpeg.isEmpty()) {
            ChildRun run = runProgram(ffmpeg, { QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-i"),
                                                original, QStringLiteral("-vn"), QStringLiteral("-c:a"),
                                                QStringLiteral("copy"), mp3 });
            // A run that stopped early would flatter ffmpeg: every MP3 byte
            // must have come out.
            run.ok = run.ok && QFileInfo(mp3).size() >= qint64(plan.mp3Frames) * Mp3FrameBytes;
            ffmpegRuns << run;
            QFile::remove(mp3);
        }
    }

    const ChildRun repair = medianRun(repairs);
    const ChildRun copy = medianRun(copies);
    const QString versusRepair = QStringLiteral("repair / this: %1x");
    addRow(QStringLiteral("repair (repairFile, no backup)"), input, repair,
           QStringLiteral("%1 MP3 frames re-cut").arg(plan.mp3Frames));
    addRow(QStringLiteral("plain copy (1 MiB pieces + fdatasync)"), input, copy,
           versusRepair.arg(repair.seconds / copy.seconds, 0, 'f', 2));
    const ChildRun qtCopy = medianRun(qtCopies);
    addRow(QStringLiteral("QFile::copy"), input, qtCopy, versusRepair.arg(repair.seconds / qtCopy.seconds, 0, 'f', 2));
    if (ffmpeg.isEmpty()) {
        table.append({ QStringLiteral("ffmpeg -vn -c:a copy out.mp3"), input, QStringLiteral("-"), QStringLiteral("-"),
                       QStringLiteral("-"), QStringLiteral("skipped: no ffmpeg on PATH") });
        return;
    }
    const ChildRun copiedOut = medianRun(ffmpegRuns);
    addRow(QStringLiteral("ffmpeg -vn -c:a copy out.mp3"), input, copiedOut,
           versusRepair.arg(repair.seconds / copiedOut.seconds, 0, 'f', 2));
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

bool makeSmallRecordings(const QString &folder, int count)
{
    const QByteArray recording = recordingNeedingRepair();
    for (int i = 0; i < count; ++i) {
        QFile file(QDir(folder).filePath(QStringLiteral("rec%1.swf").arg(i, 5, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly) || file.write(recording) != recording.size())
            return false;
    }
    return true;
}

template<typename Work>
double timed(Work work)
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
            walkPath(dir.filePath(start), WalkOptions(), [&](const QString &) { ++files; }, report);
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
            window.addPath(dir.path());
            for (const FileEntry &entry : window.files())
                listed += entry.status == NotFixed;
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
                    window.addPath(file);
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

// The command line's batch over many small files, with one job and with one
// per core: 2,000 files repaired (each backed up first, as sonarell-cli does
// by default) and 50,000 analysed, through the library's batch as the
// command line drives it.
void benchBatchJobs(const Options &options)
{
    constexpr int repairCount = 2000;
    constexpr int analyseCount = 50000;
    const int cores = std::max(1, QThread::idealThreadCount());
    const QList<int> jobCounts = cores > 1 ? QList<int> { 1, cores } : QList<int> { 1 };
    if (!enoughSpace(options.folder, qint64(analyseCount) * 8 * 1024 + 256 * MiB))
        return;
    const QString input = QStringLiteral("%1 files of %2 bytes");
    const auto listed = [](const QString &folder) {
        QStringList files;
        walkPath(folder, [&files](const QString &file) { files.append(file); });
        return files;
    };

    for (const int jobs : jobCounts) {
        QTemporaryDir dir(options.folder + QStringLiteral("/bench_sonarell-XXXXXX"));
        if (!dir.isValid() || !makeSmallRecordings(dir.path(), repairCount)) {
            progress(QStringLiteral("cannot write %1 files").arg(repairCount));
            return;
        }
        progress(QStringLiteral("repairing %1 files with %2 job(s) ...").arg(repairCount).arg(jobs));
        BatchControl control;
        control.jobs = jobs;
        QList<FileEntry> entries = analyseFiles(listed(dir.path()), control);
        qsizetype processed = 0;
        const double seconds = timed([&] {
            processed = repairEntries(entries, { FixMode::Repair, Backup::Create, {} }, control);
        });
        const auto repaired = std::count_if(entries.cbegin(), entries.cend(),
                                            [](const FileEntry &entry) { return entry.status == Fixed; });
        QString note = QStringLiteral("%1 job(s); %2 ms per file")
                               .arg(jobs)
                               .arg(seconds * 1000.0 / repairCount, 0, 'f', 3);
        if (processed != repairCount || repaired != repairCount)
            note.prepend(QStringLiteral("FAILED (%1 repaired) ").arg(repaired));
        table.append({ QStringLiteral("batch repair with backups"),
                       input.arg(repairCount).arg(recordingNeedingRepair().size()), secondsText(seconds),
                       QStringLiteral("-"), QStringLiteral("-"), note });
    }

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
                                           [](const FileEntry &entry) { return entry.status == NotFixed; });
        QString note = QStringLiteral("%1 job(s); %2 ms per file")
                               .arg(jobs)
                               .arg(seconds * 1000.0 / analyseCount, 0, 'f', 3);
        if (needing != analyseCount)
            note.prepend(QStringLiteral("FAILED (%1 need repair) ").arg(needing));
        table.append({ QStringLiteral("batch analysis"), input.arg(analyseCount).arg(recordingNeedingRepair().size()),
                       secondsText(seconds), QStringLiteral("-"), QStringLiteral("-"), note });
    }
}

void printTable()
{
    const QStringList header { QStringLiteral("operation"), QStringLiteral("input"), QStringLiteral("wall"),
                               QStringLiteral("cpu"), QStringLiteral("peak RSS"), QStringLiteral("note") };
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
        std::fprintf(stderr, "usage: bench_sonarell [--sizes MIB,...] [--recordings N] [--counts N,...] "
                             "[--rounds N] [FOLDER]\n");
        return 2;
    }
    installZlib();

    // The forked measurements come first, while this process is still small:
    // a child starts out sharing every page its parent has.
    const ChildRun idle = runInChild([] { return true; });
    table.append({ QStringLiteral("child doing nothing"), QStringLiteral("-"), secondsText(idle.seconds),
                   secondsText(idle.cpuSeconds), QString::number(idle.peakMiB, 'f', 1) + QStringLiteral(" MiB"),
                   QStringLiteral("the floor of every peak below") });
    for (const int sizeMiB : std::as_const(options.sizesMiB))
        benchLargeRecording(options, sizeMiB);
    benchAnalysis(options);
    benchBatchJobs(options);
    benchCompressionBomb(options);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchFolderWalk(options);
    benchFileList(options);

    printTable();
    for (const Row &row : std::as_const(table)) {
        if (row.note.startsWith(QLatin1String("FAILED")))
            return 1;
    }
    return 0;
}
