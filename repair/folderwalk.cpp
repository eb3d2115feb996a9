#include "repair/folderwalk.h"

#include "repair/fileutils.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

class FolderWalk
{
public:
    explicit FolderWalk(const std::function<void(const QString &)> &onFile)
        : m_onFile(onFile)
    {
    }

    void visit(const QString &path)
    {
        if (path.isNull())
            return;
        const QFileInfo info(path);
        if (!info.isDir()) {
            m_onFile(nativePath(path));
            return;
        }
        // A link back to an ancestor would otherwise be walked until the
        // stack runs out.
        const QString real = info.canonicalFilePath();
        if (m_ancestors.contains(real))
            return;
        m_ancestors.append(real);
        const QStringList names = QDir(path).entryList(
                { QStringLiteral("*.swf") }, QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot);
        const QString prefix = folderPrefix(path);
        for (const QString &name : names)
            visit(prefix + name);
        m_ancestors.removeLast();
    }

private:
    const std::function<void(const QString &)> &m_onFile;
    QStringList m_ancestors;
};

} // namespace

void walkPath(const QString &path, const std::function<void(const QString &filePath)> &onFile)
{
    FolderWalk(onFile).visit(path);
}
