// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/syncgroup.h"

#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

using FileSafety::SyncTogether;

namespace {

// Files to sync: real descriptors, so the write-back started first has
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
    std::vector<int> Descriptors() const
    {
        std::vector<int> descriptors;
        for (const auto &file : m_files)
            descriptors.push_back(file->handle());
        return descriptors;
    }

private:
    std::vector<std::unique_ptr<QTemporaryFile>> m_files;
};

} // namespace

// The files of a group are synced together; how the batch forms its groups,
// and that a failure fails exactly its group's repairs, is tst_batch's.
class TestSyncGroup : public QObject
{
    Q_OBJECT

private slots:
    void everyFileIsSynced_data();
    void everyFileIsSynced();
    void failuresOfTheSystemsSyncs_data();
    void failuresOfTheSystemsSyncs();
};

void TestSyncGroup::everyFileIsSynced_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("failing"); // the file whose sync fails, or -1
    QTest::addColumn<bool>("withGaps"); // descriptors of -1 among them

    QTest::newRow("no file") << 0 << -1 << false;
    QTest::newRow("one file") << 1 << -1 << false;
    QTest::newRow("many files") << 12 << -1 << false;
    QTest::newRow("files and no descriptors") << 6 << -1 << true;
    QTest::newRow("the first fails") << 6 << 0 << false;
    QTest::newRow("one in the middle fails") << 6 << 3 << false;
    QTest::newRow("the last fails") << 6 << 5 << false;
}

// Every file of the group is synced, each once and in the group's order,
// also after one failed: the caller fails the whole group, but nothing is
// left half done. The result is the first failure.
void TestSyncGroup::everyFileIsSynced()
{
    QFETCH(int, files);
    QFETCH(int, failing);
    QFETCH(bool, withGaps);

    const Files written(files);
    QCOMPARE(written.Count(), files);
    std::vector<int> descriptors = written.Descriptors();
    const std::vector<int> expected = descriptors;
    if (withGaps) {
        descriptors.insert(descriptors.begin(), -1);
        descriptors.insert(descriptors.begin() + 3, -1);
        descriptors.push_back(-1);
    }
    std::vector<int> synced;
    const int result = SyncTogether(descriptors, [&](int descriptor) {
        synced.push_back(descriptor);
        return failing >= 0 && descriptor == expected[size_t(failing)] ? EIO : 0;
    });
    QCOMPARE(synced, expected);
    QCOMPARE(result, failing >= 0 ? EIO : 0);
    // Without a function, fdatasync.
    QCOMPARE(SyncTogether(descriptors), 0);
}

void TestSyncGroup::failuresOfTheSystemsSyncs_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<QString>("odd"); // the descriptor among the files
    QTest::addColumn<int>("error");

    QTest::newRow("none") << 300 << QString() << 0;
    // fdatasync refuses a pipe, and so does the ring that submits the
    // syncs together, which then leaves it to fdatasync.
    QTest::newRow("a pipe") << 300 << QStringLiteral("pipe") << EINVAL;
    QTest::newRow("a closed descriptor") << 300 << QStringLiteral("closed") << EBADF;
    // A lone sync is made without the ring, and tells its failure all the
    // same.
    QTest::newRow("one file") << 1 << QString() << 0;
    QTest::newRow("a pipe alone") << 0 << QStringLiteral("pipe") << EINVAL;
    QTest::newRow("a closed descriptor alone") << 0 << QStringLiteral("closed") << EBADF;
}

// Without a function the syncs are the system's, submitted side by side
// where it can: a file whose sync fails there fails the group with the
// system's reason, wherever it stands in the group.
void TestSyncGroup::failuresOfTheSystemsSyncs()
{
    QFETCH(int, files);
    QFETCH(QString, odd);
    QFETCH(int, error);
#ifndef Q_OS_UNIX
    Q_UNUSED(files);
    Q_UNUSED(odd);
    Q_UNUSED(error);
    QSKIP("a pipe and a closed descriptor number are Unix's: Windows flushes each file through its own handle");
#else
    const Files written(files);
    QCOMPARE(written.Count(), files);
    std::vector<int> descriptors = written.Descriptors();
    int ends[2] = { -1, -1 };
    QVERIFY(::pipe(ends) == 0);
    if (odd == QLatin1String("pipe"))
        descriptors.insert(descriptors.begin() + std::min<int>(200, files), ends[1]);
    if (odd == QLatin1String("closed")) {
        // A number far above what the sync itself may open and so reuse.
        const int high = ::fcntl(ends[0], F_DUPFD_CLOEXEC, 1000);
        QVERIFY(high >= 1000);
        ::close(high);
        descriptors.insert(descriptors.begin() + std::min<int>(100, files), high);
    }
    const int result = SyncTogether(descriptors);
    for (const int end : ends) {
        if (end >= 0)
            ::close(end);
    }
    QCOMPARE(result, error);
#endif
}

QTEST_GUILESS_MAIN(TestSyncGroup)
#include "tst_syncgroup.moc"
