// SPDX-License-Identifier: GPL-3.0-or-later

#include "repair/folderwalk.h"

#include "repair/escape.h"

#include "repair/fileutils.h"

#include "filesafety/leftovers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <climits>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

struct Entry
{
    QString name;
    QByteArray rawName; // the name as the file system holds it (Unix)
    bool isFolder = false;
    bool isBackup = false;
};

// Marks the backups among a folder's listed files (see WalkOptions) and
// returns how many there are.
qsizetype markBackups(std::vector<Entry> &entries)
{
    // Keyed in one letter case, as isBackupOf compares: a folder on a drive
    // that ignores case may list the backup of "Talk.swf" as "talk_BK.SWF".
    QSet<QString> originals;
    for (const Entry &entry : entries) {
        if (!entry.isFolder)
            originals.insert(entry.name.toCaseFolded());
    }
    qsizetype backups = 0;
    for (Entry &entry : entries) {
        if (entry.isFolder)
            continue;
        const QString original = backupOriginalName(entry.name);
        entry.isBackup = !original.isEmpty() && originals.contains(original.toCaseFolded());
        backups += entry.isBackup;
    }
    return backups;
}

#ifdef Q_OS_UNIX

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

struct DirCloser
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Opens a folder and nothing else: O_DIRECTORY refuses a FIFO or device
// before it is opened, and O_NONBLOCK makes sure that a node swapped in
// between the look and the open could not block either.
int openFolder(int at, const char *path)
{
    return ::openat(at, path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
}

// One folder being walked: its entries in walk order and how far the walk
// has come. While subfolders remain to be entered the folder is normally kept
// open and they are opened relative to it, which costs the same at any depth;
// opening by the whole path would make the system resolve every level again.
struct Frame
{
    QString folder;       // native path
    QString prefix;       // the same with one trailing separator
    QByteArray rawPrefix; // the same as the file system spells it
    std::vector<Entry> entries;
    std::size_t next = 0;
    std::size_t foldersLeft = 0;
    DirHandle dir;
};

// Folders kept open at once, beyond those that must stay open because a
// subfolder's path is too long to open by name. Deep trees with subfolders
// at every level would otherwise run out of descriptors.
constexpr int spareOpenFolders = 256;

// Walks with descriptors and stat data rather than canonical paths: each
// folder costs one open, one read of its entries and one stat per entry that
// the entry's type does not already tell, however deep it lies.
class FolderWalk
{
public:
    FolderWalk(const WalkOptions &options, const std::function<void(const QString &)> &onFile, WalkReport &report)
        : m_options(options)
        , m_onFile(onFile)
        , m_report(report)
    {
    }

    void walk(const QString &path)
    {
        if (path.isNull())
            return;
        const QByteArray raw = QFile::encodeName(path);
        struct stat info = {};
        if (::stat(raw.constData(), &info) != 0) {
            if (errno == ENAMETOOLONG)
                problem(WalkProblem::TooLong, nativePath(path), systemReason(errno));
            else
                m_onFile(nativePath(path)); // missing or unreachable: the analysis will say so
            return;
        }
        if (!S_ISDIR(info.st_mode)) {
            m_onFile(nativePath(path));
            return;
        }
        const int fd = openFolder(AT_FDCWD, raw.constData());
        if (fd < 0) {
            problem(WalkProblem::Unreadable, nativePath(path), systemReason(errno));
            return;
        }
        enter(fd, nativePath(path), raw);
        run();
    }

private:
    void run()
    {
        while (!m_stack.empty()) {
            Frame &top = m_stack.back();
            if (top.next == top.entries.size()) {
                m_openFolders -= top.dir != nullptr;
                m_stack.pop_back();
                continue;
            }
            const Entry &entry = top.entries[top.next++];
            if (entry.isBackup)
                continue;
            const QString path = top.prefix + entry.name;
            const QByteArray rawPath = top.rawPrefix + entry.rawName;
            if (!entry.isFolder) {
                if (rawPath.size() >= PATH_MAX)
                    problem(WalkProblem::TooLong, path, systemReason(ENAMETOOLONG));
                else
                    m_onFile(path);
                continue;
            }
            const int fd = top.dir ? openFolder(::dirfd(top.dir.get()), entry.rawName.constData())
                                   : openFolder(AT_FDCWD, rawPath.constData());
            const int openError = errno;
            if (--top.foldersLeft == 0 && top.dir) {
                top.dir.reset();
                --m_openFolders;
            }
            if (fd < 0) {
                problem(WalkProblem::Unreadable, path, systemReason(openError));
                continue;
            }
            // May grow the stack: top and entry are not used after this.
            enter(fd, path, rawPath);
        }
    }

    // Takes fd, the open folder, over and, unless the folder was walked
    // before, lists it and puts it on the stack.
    void enter(int fd, const QString &folder, const QByteArray &rawFolder)
    {
        struct stat info = {};
        if (::fstat(fd, &info) != 0) {
            problem(WalkProblem::Unreadable, folder, systemReason(errno));
            ::close(fd);
            return;
        }
        if (m_walked.contains({ quint64(info.st_dev), quint64(info.st_ino) })) {
            ++m_report.repeatedFolders;
            ::close(fd);
            return;
        }
        m_walked.insert({ quint64(info.st_dev), quint64(info.st_ino) });

        DirHandle dir(::fdopendir(fd));
        if (!dir) {
            problem(WalkProblem::Unreadable, folder, systemReason(errno));
            ::close(fd);
            return;
        }
        QByteArray rawPrefix = rawFolder;
        if (!rawPrefix.endsWith('/'))
            rawPrefix += '/';
        Frame frame { folder, folderPrefix(folder), rawPrefix, {}, 0, 0, nullptr };
        if (!list(dir.get(), frame))
            return;
        std::sort(frame.entries.begin(), frame.entries.end(), [](const Entry &a, const Entry &b) {
            const int order = a.name.compare(b.name, Qt::CaseInsensitive);
            return order != 0 ? order < 0 : a.name < b.name;
        });
        if (!m_options.includeBackups)
            m_report.skippedBackups += markBackups(frame.entries);
        bool mustKeepOpen = false;
        for (const Entry &entry : frame.entries) {
            if (entry.isFolder) {
                ++frame.foldersLeft;
                mustKeepOpen = mustKeepOpen || rawPrefix.size() + entry.rawName.size() >= PATH_MAX;
            }
        }
        if (frame.foldersLeft > 0 && (mustKeepOpen || m_openFolders < spareOpenFolders)) {
            frame.dir = std::move(dir);
            ++m_openFolders;
        }
        m_stack.push_back(std::move(frame));
    }

    // Reads the folder's entries that the walk goes on with into frame, and
    // removes the dead temporary files that runs killed in this folder left
    // where the walk is for a repair.
    bool list(DIR *dir, Frame &frame)
    {
        std::vector<QByteArray> temporaryFiles;
        for (;;) {
            errno = 0;
            const dirent *item = ::readdir(dir);
            if (!item) {
                if (errno != 0) {
                    problem(WalkProblem::Unreadable, frame.folder, systemReason(errno));
                    return false;
                }
                // After the listing: removing entries while it goes on may
                // make a listing skip others.
                for (const QByteArray &name : temporaryFiles)
                    FileSafety::RemoveDeadTemporaryFile(::dirfd(dir), name);
                return true;
            }
            const QByteArray rawName(item->d_name);
            if (rawName.startsWith('.')) {
                // ".", ".." and hidden entries, among them the temporary
                // files of saves: a folder whose files all need no repair
                // would otherwise keep a killed run's for ever.
                if (m_options.removeLeftovers && (item->d_type == DT_REG || item->d_type == DT_UNKNOWN)
                    && FileSafety::IsTemporaryFileName(QFile::decodeName(rawName)))
                    temporaryFiles.push_back(rawName);
                continue;
            }
            bool isFolder = false;
            if (!classify(dir, *item, frame, isFolder))
                continue;
            const QString name = QFile::decodeName(rawName);
            if (QFile::encodeName(name) != rawName) {
                // The decoded name would lead to another file or to none.
                m_report.problems.append({ WalkProblem::BadName, frame.folder, rawName,
                                           QStringLiteral("the name is not valid in the system's encoding") });
                continue;
            }
            frame.entries.push_back({ name, rawName, isFolder, false });
        }
    }

    // Whether the entry is listed at all, and if so whether it is a folder.
    bool classify(DIR *dir, const dirent &item, const Frame &frame, bool &isFolder)
    {
        const bool swfName = QByteArray(item.d_name).toLower().endsWith(".swf");
        switch (item.d_type) {
        case DT_DIR:
            isFolder = true;
            return true;
        case DT_REG:
            return swfName;
        case DT_LNK:
        case DT_UNKNOWN:
            break;
        default: // a FIFO, socket or device itself
            return false;
        }
        struct stat info = {};
        if (::fstatat(::dirfd(dir), item.d_name, &info, 0) != 0) {
            // A link that leads nowhere, or an entry gone since the listing.
            if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
                m_report.problems.append(
                        { WalkProblem::Unreadable, frame.folder, QByteArray(item.d_name), systemReason(errno) });
            return false;
        }
        isFolder = S_ISDIR(info.st_mode);
        if (isFolder || S_ISREG(info.st_mode))
            return isFolder || swfName;
        if (!swfName)
            return false;
        if (item.d_type == DT_LNK)
            return true;
        struct stat link = {};
        return ::fstatat(::dirfd(dir), item.d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
    }

    void problem(WalkProblem::Kind kind, const QString &path, const QString &reason)
    {
        m_report.problems.append({ kind, path, QByteArray(), reason });
    }

    const WalkOptions &m_options;
    const std::function<void(const QString &)> &m_onFile;
    WalkReport &m_report;
    std::vector<Frame> m_stack;
    int m_openFolders = 0;
    QSet<std::pair<quint64, quint64>> m_walked; // device and inode
};

#else

// Where there are no device and inode numbers at hand, a folder is known by
// its canonical path; names are UTF-16 and cannot be invalid.
class FolderWalk
{
public:
    FolderWalk(const WalkOptions &options, const std::function<void(const QString &)> &onFile, WalkReport &report)
        : m_options(options)
        , m_onFile(onFile)
        , m_report(report)
    {
    }

    void walk(const QString &path)
    {
        if (path.isNull())
            return;
        const QFileInfo info(path);
        if (!info.isDir()) {
            m_onFile(nativePath(path));
            return;
        }
        const QString real = info.canonicalFilePath();
        if (m_walked.contains(real)) {
            ++m_report.repeatedFolders;
            return;
        }
        m_walked.insert(real);
        QDir folder(path);
        if (!folder.isReadable()) {
            m_report.problems.append({ WalkProblem::Unreadable, nativePath(path), QByteArray(),
                                       QStringLiteral("the folder cannot be read") });
            return;
        }
        // The temporary files that runs killed in this folder left, where
        // the walk is for a repair (the same rule as a save's own clean-up).
        if (m_options.removeLeftovers)
            FileSafety::RemoveDeadTemporaryFiles(folder.absolutePath());
        // The name is compared here rather than given to the listing as a
        // "*.swf" filter: Qt matches such filters with a JIT-compiled regular
        // expression, which leaves a thread_local JIT stack on the walking
        // thread (a worker, in the window). The MinGW-w64 runtime frees a
        // thread's thread_local storage before it runs their destructors, so
        // that stack's destructor then reads freed memory as the thread ends;
        // the fault it raises inside the loader's thread-detach call leaves a
        // runtime lock held, and the program hangs in its exit for ever.
        const QFileInfoList infos = folder.entryInfoList(QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot);
        std::vector<Entry> entries;
        entries.reserve(std::size_t(infos.size()));
        for (const QFileInfo &entry : infos) {
            const QString name = entry.fileName();
            if (entry.isDir() || name.endsWith(QLatin1String(".swf"), Qt::CaseInsensitive))
                entries.push_back({ name, QByteArray(), entry.isDir(), false });
        }
        if (!m_options.includeBackups)
            m_report.skippedBackups += markBackups(entries);
        const QString prefix = folderPrefix(path);
        for (const Entry &entry : entries) {
            if (!entry.isBackup)
                walk(prefix + entry.name);
        }
    }

private:
    const WalkOptions &m_options;
    const std::function<void(const QString &)> &m_onFile;
    WalkReport &m_report;
    QSet<QString> m_walked;
};

#endif

} // namespace

QString displayPath(const WalkProblem &problem)
{
    return problem.rawName.isEmpty() ? escapedPath(problem.path) : escapedEntry(problem.path, problem.rawName);
}

QString walkProblemText(const WalkProblem &problem)
{
    return displayPath(problem) + QStringLiteral(": ") + problem.reason;
}

void walkPath(const QString &path, const WalkOptions &options,
              const std::function<void(const QString &filePath)> &onFile, WalkReport &report)
{
    FolderWalk(options, onFile, report).walk(path);
}

void walkPath(const QString &path, const std::function<void(const QString &filePath)> &onFile)
{
    WalkOptions options;
    options.includeBackups = true;
    WalkReport ignored;
    walkPath(path, options, onFile, ignored);
}
