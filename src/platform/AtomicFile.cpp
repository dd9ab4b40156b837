/*
 * Writes files so that they only appear complete. writeNew writes the bytes into a randomly named
 * temporary file in the folder, syncs and closes it, then offers it the caller's names in turn. It
 * moves the file with renameat2 and RENAME_NOREPLACE, or with a hard link, so a taken name fails
 * instead of being overwritten. copyReplacing streams the source in chunks into
 * FileOps::writeAtomicallyFrom. removeStaleTemporaries deletes old leftovers whose names match the
 * temporary patterns.
 */
#include "platform/AtomicFile.h"

#include "platform/FileOps.h"
#include "platform/FileSystemCall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bound on names asked of nameForAttempt; once 10000 are all taken, writeNew fails with EEXIST.
constexpr int kMaxAttempts = 10000;

// ".vorna-" + 16 lower-case hexadecimal digits + ".tmp".
QString temporaryName(quint64 random)
{
    // Zero-padded to 16 digits, so random 255 gives ".vorna-00000000000000ff.tmp".
    return QStringLiteral(".vorna-%1.tmp").arg(random, 16, 16, QLatin1Char('0'));
}

bool isTemporaryName(const QString &name)
{
    // The whole name: "$" alone would also match before a final newline.
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("\\.vorna-[0-9a-f]{16}\\.tmp")));
    return form.match(name).hasMatch();
}

// "manifest.json.Ab3dEf": where a file's replacement is written until it
// takes the file's name.
bool isReplacementName(const QString &name)
{
    // The suffix must be exactly six letters or digits, so "manifest.json.Ab3dEf" matches and
    // "manifest.json.tmp" does not.
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral(".+\\.(json|png)\\.[A-Za-z0-9]{6}")));
    return form.match(name).hasMatch();
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Creates a new, uniquely named file in folder with the default permissions
// (0666 less the umask, like any other new file). Returns its descriptor.
int createTemporary(const QString &folder, QByteArray *path)
{
    // O_EXCL makes a name collision fail with EEXIST instead of opening someone else's file; only
    // EEXIST retries, and after 100 collisions errno is set to EEXIST.
    for (int i = 0; i < 100; ++i) {
        const QString name = temporaryName(QRandomGenerator::global()->generate64());
        *path = QFile::encodeName(QDir(folder).filePath(name));
        const int fd = FileSystemCall::run(
            [&] { return ::open(path->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // Each call writes at most FileOps::writeStep bytes; a short write advances p by what went
        // and loops, and EINTR retries the same chunk.
        const ssize_t n = FileSystemCall::run([&] { return ::write(fd, p, size_t(std::min(left, FileOps::writeStep))); });
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Gives the temporary file the name target unless a file has that name.
// 0 on success, otherwise the errno (EEXIST: the name is taken).
int linkNoReplace(const QByteArray &temporary, const QByteArray &target)
{
    const FileSystemCall mark;
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // These errors mean the flag is unsupported here, so the link fallback runs; any other error,
    // EEXIST included, is final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
#endif
    // File systems without renameat2: a hard link fails on a taken name too.
    if (::link(temporary.constData(), target.constData()) != 0)
        return errno;
    ::unlink(temporary.constData());
    return 0;
}

} // namespace

QString AtomicFile::writeNew(const QString &folder, const QByteArray &bytes,
                             const std::function<QString(int)> &nameForAttempt, QString *errorText)
{
    QByteArray temporary;
    const int fd = createTemporary(folder, &temporary);
    if (fd < 0) {
        *errorText = systemError(errno);
        return QString();
    }
    // Bytes reach the disk and the descriptor is closed before the file gets any visible name.
    bool ok = writeAll(fd, bytes) && FileOps::syncToDisk(fd);
    // errno is saved now because close and unlink can overwrite it; a close failure is reported
    // only when nothing failed before.
    int error = ok ? 0 : errno;
    if (FileSystemCall::run([fd] { return ::close(fd); }) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        FileSystemCall::run([&] { return ::unlink(temporary.constData()); });
        *errorText = systemError(error);
        return QString();
    }
    // For example, if attempt 1's name exists, linkNoReplace returns EEXIST and attempt 2's name
    // is tried.
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        const QString path = QDir(folder).filePath(nameForAttempt(attempt));
        const int result = linkNoReplace(temporary, QFile::encodeName(path));
        if (result == 0)
            return path;
        // Any failure other than a taken name stops the search and removes the temporary file.
        if (result != EEXIST) {
            FileSystemCall::run([&] { return ::unlink(temporary.constData()); });
            *errorText = systemError(result);
            return QString();
        }
    }
    FileSystemCall::run([&] { return ::unlink(temporary.constData()); });
    *errorText = systemError(EEXIST);
    return QString();
}

bool AtomicFile::copyReplacing(const QString &source, const QString &destination, QString *errorText)
{
    QFile in(source);
    if (!FileSystemCall::run([&] { return in.open(QIODevice::ReadOnly); })) {
        *errorText = in.errorString();
        return false;
    }
    return FileOps::writeAtomicallyFrom(
        destination,
        [&in](QIODevice &out, QString *reason) {
            // An empty read with an error passes in's error text; a short out.write returns false
            // without setting reason.
            while (!in.atEnd()) {
                const FileSystemCall mark; // a copy is file system work throughout
                const QByteArray buffer = in.read(FileOps::writeStep);
                if (buffer.isEmpty() && in.error() != QFileDevice::NoError) {
                    *reason = in.errorString();
                    return false;
                }
                if (out.write(buffer) != buffer.size())
                    return false;
            }
            return true;
        },
        errorText);
}

int AtomicFile::removeStaleTemporaries(const QString &folder, const QDateTime &olderThan, bool replacedFiles)
{
    // Names are checked and removed relative to this descriptor; a folder that cannot be opened
    // counts as nothing removed.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    // Whole seconds; a file whose mtime equals the cutoff second is kept because of the >= test.
    const qint64 cutoff = olderThan.toSecsSinceEpoch();
    int removed = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!isTemporaryName(name) && !(replacedFiles && isReplacementName(name)))
            continue;
        struct stat st = {};
        // The entry itself, never what a link points to.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_mtime >= cutoff)
            continue;
        // A failed unlink is not counted.
        if (::unlinkat(fd, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir); // closes fd too
    return removed;
}
