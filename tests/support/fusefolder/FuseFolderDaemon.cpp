// A pass-through FUSE file system for the tests: it mounts a folder that
// shows another (the backing folder) and can make its calls slow or make
// chosen calls wait until released, as a network folder over a weak link or
// one whose server went away.
//
//   vorna_fuse_folder <backing folder> <mount point>
//
// Control lines come on standard input, each answered by one line on
// standard output ("ok", a number or "error ..."):
//   rate <bytes per second>   paces reads and writes (0: no limit)
//   hang <call>               calls of that name wait from now on
//   release <call>            they go on again, the waiting ones included
//   waiting <call>            how many of those calls wait right now
//   written                   bytes written through the mount so far
//   calls <call>              how many calls of that name have come so far
//   interrupts <on|off>       whether a held call whose caller was killed
//                             is answered (on, the default) or held still,
//                             as by a server that went away
// <call> is a call's name (getattr, open, create, read, write, fsync, rename,
// mkdir, unlink, ...) or "all". Once mounted the program prints "ready".
// When standard input ends (the test is done or died), every waiting call is
// let go, the folder is unmounted and the program ends, so that no mount
// outlives its test.

#define FUSE_USE_VERSION 312

#include <fuse3/fuse.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string g_backing;
std::string g_mountPoint;
const char *g_mountPointForSignal = nullptr;

std::mutex g_mutex;
std::condition_variable g_changed;
std::set<std::string> g_hung;
std::map<std::string, int> g_waiting;
std::map<std::string, long long> g_calls;
bool g_finishing = false;
bool g_answersInterrupts = true;
long long g_bytesPerSecond = 0;
Clock::time_point g_paceUntil;
long long g_written = 0;

std::string backingPath(const char *path)
{
    return g_backing + path;
}

bool isHung(const std::string &call)
{
    return !g_finishing && (g_hung.count(call) || g_hung.count("all"));
}

// Waits while calls of this name are held; false when the caller gave up
// meanwhile (the kernel interrupts a call whose process is killed, and that
// process ends only once the call is answered).
bool gate(const char *call)
{
    std::unique_lock lock(g_mutex);
    ++g_calls[call];
    if (!isHung(call))
        return true;
    ++g_waiting[call];
    bool interrupted = false;
    while (isHung(call) && !interrupted) {
        g_changed.wait_for(lock, std::chrono::milliseconds(50));
        interrupted = g_answersInterrupts && fuse_interrupted() != 0;
    }
    --g_waiting[call];
    return !interrupted;
}

// Spreads reads and writes over time so that together they move no more
// than the set number of bytes a second.
void pace(size_t bytes)
{
    Clock::time_point until;
    {
        std::lock_guard lock(g_mutex);
        if (g_bytesPerSecond <= 0)
            return;
        const auto start = std::max(Clock::now(), g_paceUntil);
        g_paceUntil = start + std::chrono::microseconds(static_cast<long long>(bytes) * 1000000 / g_bytesPerSecond);
        until = g_paceUntil;
    }
    std::unique_lock lock(g_mutex);
    g_changed.wait_until(lock, until, [] { return g_finishing; });
}

int fsGetattr(const char *path, struct stat *st, fuse_file_info *fi)
{
    if (!gate("getattr"))
        return -EINTR;
    const int result = fi ? ::fstat(int(fi->fh), st) : ::lstat(backingPath(path).c_str(), st);
    return result == 0 ? 0 : -errno;
}

int fsAccess(const char *path, int mask)
{
    if (!gate("access"))
        return -EINTR;
    return ::access(backingPath(path).c_str(), mask) == 0 ? 0 : -errno;
}

int fsReadlink(const char *path, char *buffer, size_t size)
{
    if (!gate("readlink"))
        return -EINTR;
    const ssize_t length = ::readlink(backingPath(path).c_str(), buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = '\0';
    return 0;
}

int fsReaddir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags)
{
    if (!gate("readdir"))
        return -EINTR;
    DIR *dir = ::opendir(backingPath(path).c_str());
    if (!dir)
        return -errno;
    while (dirent *entry = ::readdir(dir)) {
        struct stat st = {};
        st.st_ino = entry->d_ino;
        st.st_mode = mode_t(entry->d_type) << 12;
        if (fill(buffer, entry->d_name, &st, 0, fuse_fill_dir_flags(0)))
            break;
    }
    ::closedir(dir);
    return 0;
}

int fsMkdir(const char *path, mode_t mode)
{
    if (!gate("mkdir"))
        return -EINTR;
    return ::mkdir(backingPath(path).c_str(), mode) == 0 ? 0 : -errno;
}

int fsUnlink(const char *path)
{
    if (!gate("unlink"))
        return -EINTR;
    return ::unlink(backingPath(path).c_str()) == 0 ? 0 : -errno;
}

int fsRmdir(const char *path)
{
    if (!gate("rmdir"))
        return -EINTR;
    return ::rmdir(backingPath(path).c_str()) == 0 ? 0 : -errno;
}

int fsSymlink(const char *target, const char *path)
{
    if (!gate("symlink"))
        return -EINTR;
    return ::symlink(target, backingPath(path).c_str()) == 0 ? 0 : -errno;
}

int fsRename(const char *from, const char *to, unsigned int flags)
{
    if (!gate("rename"))
        return -EINTR;
    return ::renameat2(AT_FDCWD, backingPath(from).c_str(), AT_FDCWD, backingPath(to).c_str(), flags) == 0 ? 0
                                                                                                          : -errno;
}

int fsLink(const char *from, const char *to)
{
    if (!gate("link"))
        return -EINTR;
    return ::link(backingPath(from).c_str(), backingPath(to).c_str()) == 0 ? 0 : -errno;
}

int fsChmod(const char *path, mode_t mode, fuse_file_info *fi)
{
    if (!gate("chmod"))
        return -EINTR;
    const int result = fi ? ::fchmod(int(fi->fh), mode) : ::chmod(backingPath(path).c_str(), mode);
    return result == 0 ? 0 : -errno;
}

int fsChown(const char *path, uid_t uid, gid_t gid, fuse_file_info *fi)
{
    if (!gate("chown"))
        return -EINTR;
    const int result = fi ? ::fchown(int(fi->fh), uid, gid) : ::lchown(backingPath(path).c_str(), uid, gid);
    return result == 0 ? 0 : -errno;
}

int fsTruncate(const char *path, off_t size, fuse_file_info *fi)
{
    if (!gate("truncate"))
        return -EINTR;
    const int result = fi ? ::ftruncate(int(fi->fh), size) : ::truncate(backingPath(path).c_str(), size);
    return result == 0 ? 0 : -errno;
}

int fsUtimens(const char *path, const timespec times[2], fuse_file_info *fi)
{
    if (!gate("utimens"))
        return -EINTR;
    const int result = fi ? ::futimens(int(fi->fh), times)
                          : ::utimensat(AT_FDCWD, backingPath(path).c_str(), times, AT_SYMLINK_NOFOLLOW);
    return result == 0 ? 0 : -errno;
}

int fsCreate(const char *path, mode_t mode, fuse_file_info *fi)
{
    if (!gate("create"))
        return -EINTR;
    const int fd = ::open(backingPath(path).c_str(), fi->flags, mode);
    if (fd < 0)
        return -errno;
    fi->fh = uint64_t(fd);
    return 0;
}

int fsOpen(const char *path, fuse_file_info *fi)
{
    if (!gate("open"))
        return -EINTR;
    const int fd = ::open(backingPath(path).c_str(), fi->flags);
    if (fd < 0)
        return -errno;
    fi->fh = uint64_t(fd);
    return 0;
}

int fsRead(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *fi)
{
    if (!gate("read"))
        return -EINTR;
    pace(size);
    const ssize_t done = ::pread(int(fi->fh), buffer, size, offset);
    return done < 0 ? -errno : int(done);
}

int fsWrite(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *fi)
{
    if (!gate("write"))
        return -EINTR;
    pace(size);
    const ssize_t done = ::pwrite(int(fi->fh), buffer, size, offset);
    if (done < 0)
        return -errno;
    std::lock_guard lock(g_mutex);
    g_written += done;
    return int(done);
}

int fsStatfs(const char *path, struct statvfs *st)
{
    if (!gate("statfs"))
        return -EINTR;
    return ::statvfs(backingPath(path).c_str(), st) == 0 ? 0 : -errno;
}

int fsFlush(const char *, fuse_file_info *)
{
    if (!gate("flush"))
        return -EINTR;
    return 0;
}

int fsRelease(const char *, fuse_file_info *fi)
{
    if (!gate("release"))
        return -EINTR;
    ::close(int(fi->fh));
    return 0;
}

int fsFsync(const char *, int dataOnly, fuse_file_info *fi)
{
    if (!gate("fsync"))
        return -EINTR;
    const int result = dataOnly ? ::fdatasync(int(fi->fh)) : ::fsync(int(fi->fh));
    return result == 0 ? 0 : -errno;
}

int fsFallocate(const char *, int mode, off_t offset, off_t length, fuse_file_info *fi)
{
    if (!gate("fallocate"))
        return -EINTR;
    return ::fallocate(int(fi->fh), mode, offset, length) == 0 ? 0 : -errno;
}

void *fsInit(fuse_conn_info *connection, fuse_config *config)
{
    // Writes come in pieces of at most 128 KiB, as over a network, so that
    // a slow one is seen to move on.
    connection->max_write = 128 * 1024;
    // Every call reaches this program: nothing is answered from the kernel's
    // caches, so a held call holds whatever needs it.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->use_ino = 1;
    // A file removed while open is gone at once rather than kept under a
    // hidden name in the backing folder.
    config->hard_remove = 1;
    return nullptr;
}

fuse_operations operations()
{
    fuse_operations ops = {};
    ops.init = fsInit;
    ops.getattr = fsGetattr;
    ops.access = fsAccess;
    ops.readlink = fsReadlink;
    ops.readdir = fsReaddir;
    ops.mkdir = fsMkdir;
    ops.symlink = fsSymlink;
    ops.unlink = fsUnlink;
    ops.rmdir = fsRmdir;
    ops.rename = fsRename;
    ops.link = fsLink;
    ops.chmod = fsChmod;
    ops.chown = fsChown;
    ops.truncate = fsTruncate;
    ops.utimens = fsUtimens;
    ops.open = fsOpen;
    ops.create = fsCreate;
    ops.read = fsRead;
    ops.write = fsWrite;
    ops.statfs = fsStatfs;
    ops.flush = fsFlush;
    ops.release = fsRelease;
    ops.fsync = fsFsync;
    ops.fallocate = fsFallocate;
    return ops;
}

// Lets every held call go, unmounts and ends the program.
[[noreturn]] void finish()
{
    {
        std::lock_guard lock(g_mutex);
        g_finishing = true;
    }
    g_changed.notify_all();
    if (::umount2(g_mountPoint.c_str(), MNT_DETACH) != 0 && errno == EPERM) {
        const std::string command = "fusermount3 -u -z '" + g_mountPoint + "' 2>/dev/null";
        (void)std::system(command.c_str());
    }
    std::fflush(stdout);
    ::_exit(0);
}

std::string answer(const std::string &line)
{
    std::istringstream words(line);
    std::string command;
    std::string argument;
    words >> command >> argument;
    std::lock_guard lock(g_mutex);
    if (command == "rate") {
        g_bytesPerSecond = std::stoll(argument.empty() ? "0" : argument);
        g_paceUntil = Clock::now();
        return "ok";
    }
    if (command == "hang" && !argument.empty()) {
        g_hung.insert(argument);
        return "ok";
    }
    if (command == "release" && !argument.empty()) {
        if (argument == "all")
            g_hung.clear();
        else
            g_hung.erase(argument);
        g_changed.notify_all();
        return "ok";
    }
    if (command == "waiting" && !argument.empty()) {
        if (argument != "all")
            return std::to_string(g_waiting[argument]);
        int total = 0;
        for (const auto &[call, count] : g_waiting)
            total += count;
        return std::to_string(total);
    }
    if (command == "calls" && !argument.empty())
        return std::to_string(g_calls[argument]);
    if (command == "written")
        return std::to_string(g_written);
    if (command == "interrupts" && (argument == "on" || argument == "off")) {
        g_answersInterrupts = argument == "on";
        return "ok";
    }
    return "error unknown command: " + line;
}

void control()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string reply;
        try {
            reply = answer(line);
        } catch (const std::exception &e) {
            reply = std::string("error ") + e.what();
        }
        std::cout << reply << std::endl;
    }
    finish();
}

// Ended from outside: unmount still (only system calls here).
void onTerminate(int)
{
    ::umount2(g_mountPointForSignal, MNT_DETACH);
    ::_exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <backing folder> <mount point>\n", argv[0]);
        return 2;
    }
    char *backing = ::realpath(argv[1], nullptr);
    char *mountPoint = ::realpath(argv[2], nullptr);
    if (!backing || !mountPoint) {
        std::fprintf(stderr, "no such folder: %s\n", backing ? argv[2] : argv[1]);
        return 2;
    }
    g_backing = backing;
    g_mountPoint = mountPoint;
    std::free(backing);
    std::free(mountPoint);

    // The source names this process, so a mount whose program is gone can
    // be told from one in use.
    const std::string fsname = "-ofsname=vorna-fuse-folder:" + std::to_string(::getpid());
    const char *fuseArgv[] = {argv[0], fsname.c_str(), "-osubtype=vorna-fuse-folder", "-odefault_permissions"};
    fuse_args args = FUSE_ARGS_INIT(4, const_cast<char **>(fuseArgv));
    const fuse_operations ops = operations();
    fuse *fs = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (!fs) {
        std::fprintf(stderr, "cannot set up the file system\n");
        return 1;
    }
    if (fuse_mount(fs, g_mountPoint.c_str()) != 0) {
        std::fprintf(stderr, "cannot mount %s\n", g_mountPoint.c_str());
        fuse_destroy(fs);
        return 1;
    }
    g_mountPointForSignal = g_mountPoint.c_str();
    struct sigaction terminate = {};
    terminate.sa_handler = onTerminate;
    ::sigaction(SIGTERM, &terminate, nullptr);
    ::sigaction(SIGINT, &terminate, nullptr);
    ::sigaction(SIGHUP, &terminate, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    std::cout << "ready" << std::endl;
    std::thread(control).detach();

    // Enough threads that calls held for a long time leave others served.
    fuse_loop_config *config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(config, 64);
    fuse_loop_cfg_set_idle_threads(config, 4);
    const int result = fuse_loop_mt(fs, config);
    fuse_loop_cfg_destroy(config);
    fuse_unmount(fs);
    fuse_destroy(fs);
    return result == 0 ? 0 : 1;
}
