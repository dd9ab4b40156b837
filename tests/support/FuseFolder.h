#pragma once

#include <QString>
#include <QTemporaryDir>
#include <mutex>
#include <sys/types.h>

// A folder served by a pass-through FUSE file system of the tests' own
// (vorna_fuse_folder) for the life of the object: what is written into it
// lands in a backing folder, and the test can make the folder slow (reads
// and writes paced to a number of bytes a second) or make chosen calls wait
// until released, as a network folder over a weak link or one whose server
// went away does. Mounting needs /dev/fuse and root: a test checks
// isMounted() and skips when it is false, saying error().
//
// The destructor lets every held call go, unmounts (lazily, so a process
// still inside the folder does not keep it) and ends the file system's
// program, also when calls into the folder still wait. Should the test
// process die, the program unmounts by itself when its input ends; mounts
// whose program is gone (a test killed before it could) are unmounted by
// the next FuseFolder.
class FuseFolder
{
public:
    // Mounts over mountPoint (created when missing), or over a new
    // temporary folder when it is empty, backed by a new temporary folder.
    explicit FuseFolder(const QString &mountPoint = {}, qint64 bytesPerSecond = 0);
    ~FuseFolder();
    FuseFolder(const FuseFolder &) = delete;
    FuseFolder &operator=(const FuseFolder &) = delete;

    bool isMounted() const { return m_pid > 0; }
    QString error() const { return m_error; }
    // The mounted folder.
    QString path() const { return m_mountPoint; }
    // The folder that holds what the mount shows, reachable when the mount
    // does not answer.
    QString backingPath() const { return m_backing.path(); }

    // Paces reads and writes together to this many bytes a second (0: no
    // limit); it applies to calls that start afterwards.
    bool setRate(qint64 bytesPerSecond);
    // From now on every call of that name waits until released. Names:
    // getattr (also every look-up of a path), access, open, create, read,
    // write, flush, release, fsync, rename, mkdir, rmdir, unlink, chmod,
    // truncate, utimens, readdir, statfs, fallocate, link, symlink; "all"
    // holds every call, as a folder that stopped answering.
    bool hang(const QString &call);
    // Lets calls of that name (every name for "all") go on, those waiting
    // now included.
    bool release(const QString &call = QStringLiteral("all"));
    // Whether a held call whose caller was killed is answered (the
    // default) or held on until released, as by a server that went away:
    // then what is left of a killed process stays until the release.
    bool answerInterrupts(bool answer);
    // How many calls of that name ("all": of any name) wait right now; -1
    // when the file system did not answer.
    int waiting(const QString &call) const;
    // How many calls of that name have come so far; -1 when the file system
    // did not answer.
    qint64 calls(const QString &call) const;
    // Bytes written through the mount so far; -1 when it did not answer.
    qint64 bytesWritten() const;

private:
    QString ask(const QString &line) const;
    void stop();

    QTemporaryDir m_backing;
    QTemporaryDir m_ownMountPoint;
    QString m_mountPoint;
    QString m_error;
    pid_t m_pid = -1;
    int m_socket = -1;
    mutable QByteArray m_pending;
    mutable std::mutex m_mutex;
};
