// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/syncgroup.h"

#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using FileSafety::CSyncGroup;

namespace {

// Files to sync: real descriptors, so the write-back the group starts has
// something to act on.
class Files
{
public:
    explicit Files(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto file = std::make_unique<QTemporaryFile>();
            if (file->open() && file->write("recording") == 9 && file->flush())
                m_files.push_back(std::move(file));
        }
    }
    int Count() const { return int(m_files.size()); }
    int Descriptor(int i) const { return m_files[size_t(i)]->handle(); }

private:
    std::vector<std::unique_ptr<QTemporaryFile>> m_files;
};

// What the sync function saw: which descriptors, in which group.
struct SyncLog
{
    std::mutex mutex;
    std::vector<std::pair<int, int>> calls; // (group number, descriptor)
    int failFor = -1;

    CSyncGroup::SyncFunction Function(const CSyncGroup &group)
    {
        return [this, &group](int descriptor) {
            const std::lock_guard<std::mutex> lock(mutex);
            calls.emplace_back(group.GroupsSynced(), descriptor);
            return descriptor == failFor ? EIO : 0;
        };
    }
    std::set<int> Groups()
    {
        std::set<int> groups;
        for (const auto &call : calls)
            groups.insert(call.first);
        return groups;
    }
};

// Runs one thread per file: each takes its file in hand, works on it and
// waits for its sync; records the results and the most files worked on and
// in hand at once. With allInHand, work goes on only once every file is in
// hand, so that no file can find itself alone and sync before the others
// have even started.
struct Run
{
    std::vector<int> results;
    int mostWorking = 0;
    int mostInHand = 0;
    // The folder whose entries file i asks to be made durable, if any.
    std::function<QString(int i)> folderOf;

    void Go(CSyncGroup &group, const Files &files, bool allInHand)
    {
        results.assign(size_t(files.Count()), -1);
        std::atomic<int> working { 0 };
        std::atomic<int> inHand { 0 };
        std::mutex mutex;
        auto note = [&](int now, int &most) {
            const std::lock_guard<std::mutex> lock(mutex);
            most = std::max(most, now);
        };
        std::vector<std::thread> threads;
        for (int i = 0; i < files.Count(); ++i) {
            threads.emplace_back([&, i] {
                const CSyncGroup::CFileInHand file(group, 1000);
                note(++inHand, mostInHand);
                note(++working, mostWorking);
                while (allInHand && group.FilesInHand() < files.Count())
                    std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --working;
                results[size_t(i)]
                        = group.MakeDurable(files.Descriptor(i), 1000, folderOf ? folderOf(i) : QString());
                --inHand;
            });
        }
        for (std::thread &thread : threads)
            thread.join();
    }
};

} // namespace

class TestSyncGroup : public QObject
{
    Q_OBJECT

private slots:
    void groupsFollowTheLimits_data();
    void groupsFollowTheLimits();
    void failedSyncFailsTheWholeGroup();
    void syncsOfAGroupRunSideBySide();
    void foldersAreSyncedAfterTheFiles_data();
    void foldersAreSyncedAfterTheFiles();
    void slowFileDoesNotHoldOthersBack();
    void callerWithoutFileInHandSyncsAlone();
};

void TestSyncGroup::groupsFollowTheLimits_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("fileLimit");
    QTest::addColumn<qint64>("byteLimit");
    QTest::addColumn<int>("mostGroups");

    // Every file in hand waits at last, so one group takes them all.
    QTest::newRow("all in one group") << 12 << 2 << 64 << qint64(1) << 1;
    QTest::newRow("count limit") << 12 << 2 << 4 << qint64(1) << 12;
    QTest::newRow("byte limit") << 12 << 3 << 64 << qint64(3000) << 12;
    QTest::newRow("one worker") << 6 << 1 << 64 << qint64(1) << 1;
}

void TestSyncGroup::groupsFollowTheLimits()
{
    QFETCH(int, files);
    QFETCH(int, workers);
    QFETCH(int, fileLimit);
    QFETCH(qint64, byteLimit);
    QFETCH(int, mostGroups);

    // A byte limit of 1 stands for "no byte limit": one file alone is always
    // admitted, and 1 byte is never reached by two.
    const qint64 bytes = byteLimit == 1 ? qint64(1) << 40 : byteLimit;
    CSyncGroup group(workers, { fileLimit, bytes, std::chrono::milliseconds(60000) });
    SyncLog log;
    group.SetSyncFunction(log.Function(group));
    const Files written(files);
    QCOMPARE(written.Count(), files);

    Run run;
    run.Go(group, written, mostGroups == 1);

    QCOMPARE(run.results, std::vector<int>(size_t(files), 0));
    QCOMPARE(int(log.calls.size()), files);
    QVERIFY(run.mostWorking <= workers);
    const int inHandLimit = std::min<qint64>(fileLimit, bytes / 1000);
    QVERIFY2(run.mostInHand <= inHandLimit, qPrintable(QString::number(run.mostInHand)));
    QVERIFY(group.GroupsSynced() >= 1 && group.GroupsSynced() <= mostGroups);
    if (mostGroups == 1)
        QCOMPARE(group.GroupsSynced(), 1);
    else
        QVERIFY(group.GroupsSynced() >= (files + inHandLimit - 1) / inHandLimit);
}

void TestSyncGroup::failedSyncFailsTheWholeGroup()
{
    CSyncGroup group(2, { 64, qint64(1) << 40, std::chrono::milliseconds(60000) });
    SyncLog log;
    const Files written(6);
    log.failFor = written.Descriptor(3);
    group.SetSyncFunction(log.Function(group));

    Run run;
    run.Go(group, written, true);

    QCOMPARE(group.GroupsSynced(), 1);
    QCOMPARE(run.results, std::vector<int>(6, EIO));
}

void TestSyncGroup::syncsOfAGroupRunSideBySide()
{
    // Syncs one after the other would each wait for a flush of the disk's
    // cache of their own; side by side, the disk joins them. Each sync here
    // waits (a while at most) until every file of the group is syncing.
    constexpr int Count = 6;
    CSyncGroup group(1, { 64, qint64(1) << 40, std::chrono::milliseconds(60000) });
    std::mutex mutex;
    std::condition_variable changed;
    int syncing = 0;
    int mostSyncing = 0;
    group.SetSyncFunction([&](int) {
        std::unique_lock<std::mutex> lock(mutex);
        mostSyncing = std::max(mostSyncing, ++syncing);
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(2), [&] { return mostSyncing == Count; });
        --syncing;
        return 0;
    });
    const Files written(Count);

    Run run;
    run.Go(group, written, true);

    QCOMPARE(run.results, std::vector<int>(Count, 0));
    QCOMPARE(group.GroupsSynced(), 1);
    QCOMPARE(mostSyncing, Count);
}

void TestSyncGroup::foldersAreSyncedAfterTheFiles_data()
{
    QTest::addColumn<int>("asking");  // how many of the 6 files name a folder
    QTest::addColumn<int>("folders"); // among how many folders
    QTest::addColumn<bool>("folderSyncFails");

    QTest::newRow("no file names a folder") << 0 << 0 << false;
    QTest::newRow("every file names one folder") << 6 << 1 << false;
    QTest::newRow("two folders") << 6 << 2 << false;
    QTest::newRow("some files name a folder") << 2 << 1 << false;
    QTest::newRow("the folder's sync fails") << 6 << 1 << true;
}

// A file renamed into a folder (a backup) must be there for good before the
// file it protects is replaced: the group syncs each folder its files name,
// once, after every file's own sync; a failure there fails the group.
void TestSyncGroup::foldersAreSyncedAfterTheFiles()
{
    QFETCH(int, asking);
    QFETCH(int, folders);
    QFETCH(bool, folderSyncFails);
#ifndef Q_OS_UNIX
    if (folders > 0)
        QSKIP("a folder is synced only where it can be opened");
#endif

    constexpr int Count = 6;
    CSyncGroup group(2, { 64, qint64(1) << 40, std::chrono::milliseconds(60000) });
    QTemporaryDir first;
    QTemporaryDir second;
    const Files written(Count);
    std::set<int> fileDescriptors;
    for (int i = 0; i < Count; ++i)
        fileDescriptors.insert(written.Descriptor(i));
    std::mutex mutex;
    std::vector<bool> syncedFolder; // in the order of the syncs
    group.SetSyncFunction([&](int descriptor) {
        const bool folder = fileDescriptors.count(descriptor) == 0;
        const std::lock_guard<std::mutex> lock(mutex);
        syncedFolder.push_back(folder);
        return folder && folderSyncFails ? EIO : 0;
    });

    Run run;
    run.folderOf = [&](int i) {
        if (i >= asking)
            return QString();
        return (folders == 2 && i % 2 ? second : first).path();
    };
    run.Go(group, written, true);

    QCOMPARE(group.GroupsSynced(), 1);
    QCOMPARE(run.results, std::vector<int>(Count, folderSyncFails ? EIO : 0));
    QCOMPARE(int(syncedFolder.size()), Count + folders);
    // First every file, then the folders.
    for (int i = 0; i < int(syncedFolder.size()); ++i)
        QCOMPARE(bool(syncedFolder[size_t(i)]), i >= Count);
}

void TestSyncGroup::slowFileDoesNotHoldOthersBack()
{
    CSyncGroup group(2, { 64, qint64(1) << 40, std::chrono::milliseconds(50) });
    const Files written(1);
    std::atomic<bool> slowStillWorking { true };
    std::atomic<bool> release { false };
    std::atomic<bool> slowInHand { false };
    std::thread slow([&] {
        const CSyncGroup::CFileInHand file(group, 10);
        slowInHand = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        slowStillWorking = false;
    });
    while (!slowInHand)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int result = -1;
    bool slowWasWorking = false;
    {
        const CSyncGroup::CFileInHand file(group, 10);
        result = group.MakeDurable(written.Descriptor(0), 10);
        slowWasWorking = slowStillWorking;
    }
    release = true;
    slow.join();
    QCOMPARE(result, 0);
    QVERIFY(slowWasWorking);
}

void TestSyncGroup::callerWithoutFileInHandSyncsAlone()
{
    CSyncGroup group(1, { 64, qint64(1) << 40, std::chrono::milliseconds(60000) });
    const Files written(1);
    QCOMPARE(group.MakeDurable(written.Descriptor(0), 9), 0);
    QCOMPARE(group.GroupsSynced(), 1);
}

QTEST_GUILESS_MAIN(TestSyncGroup)
#include "tst_syncgroup.moc"
