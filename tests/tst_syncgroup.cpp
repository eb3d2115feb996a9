// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/syncgroup.h"

#include <QTemporaryFile>
#include <QTest>

#include <cerrno>
#include <memory>
#include <vector>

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

QTEST_GUILESS_MAIN(TestSyncGroup)
#include "tst_syncgroup.moc"
