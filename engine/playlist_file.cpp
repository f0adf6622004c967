#include "engine/playlist_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/system/stop_signals.h"

namespace {
constexpr std::string_view blanks = " \t\r\n";

std::string_view trimmed(std::string_view line) {
    size_t last = line.find_last_not_of(blanks);
    if (last == std::string_view::npos) return {};
    size_t first = line.find_first_not_of(blanks);
    return line.substr(first, last + 1 - first);
}

ListFileStamp stamp_of(const struct stat &info) {
    ListFileStamp stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return stamp;
}

// The lines of a file in order, each with its line end (the last may have none).
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd), buffer_(std::make_unique_for_overwrite<char[]>(block)) {}
    // False at the end of the file or on a read error.
    bool next(std::string_view *line) {
        for (;;) {
            if (const void *end = std::memchr(buffer_.get() + at_, '\n', filled_ - at_)) {
                size_t to = static_cast<size_t>(static_cast<const char *>(end) - buffer_.get()) + 1;
                if (carry_.empty()) {
                    *line = std::string_view(buffer_.get() + at_, to - at_);
                } else {
                    carry_.append(buffer_.get() + at_, to - at_);
                    held_.swap(carry_);
                    carry_.clear();
                    *line = held_;
                }
                at_ = to;
                return true;
            }
            carry_.append(buffer_.get() + at_, filled_ - at_);
            at_ = filled_ = 0;
            ssize_t got;
            do {
                got = ::read(fd_, buffer_.get(), block);
            } while (got < 0 && errno == EINTR);
            if (got <= 0) {
                if (carry_.empty()) return false;
                held_.swap(carry_);
                carry_.clear();
                *line = held_;
                return true;
            }
            filled_ = static_cast<size_t>(got);
        }
    }

  private:
    static constexpr size_t block = 64 * 1024;
    int fd_;
    std::unique_ptr<char[]> buffer_;
    size_t at_ = 0, filled_ = 0;
    std::string carry_, held_;  // a line across blocks
};

// The file a write replaces: a symbolic link's target, so that the link stays.
std::string write_target(const char *file) {
    struct stat info {};
    if (lstat(file, &info) != 0 || !S_ISLNK(info.st_mode)) return file;
    char *real = realpath(file, nullptr);
    if (!real) return file;
    std::string target = real;
    std::free(real);
    return target;
}
}  // namespace

std::string list_file_folder(const std::string &file) {
    size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

void m3u_trim_line(std::string &line) {
    std::string_view kept = trimmed(line);
    line = std::string(kept);
}

bool m3u_is_entry(std::string_view line, M3uEntryRule rule) {
    // A NUL byte names no file and no URL: such a line is kept, but no path could reach it.
    if (line.empty() || line[0] == '#' || line.find('\0') != std::string_view::npos) return false;
    if (rule == M3U_URLS) return line[0] != '/' && line.find('/') != std::string_view::npos;
    if (line[0] == '/') return true;
    // A relative path, as desktop players write them: a URL is the stream list's, and a line
    // with neither a folder nor an extension is a line of another format ("[playlist]").
    return line.find("://") == std::string_view::npos && line.find_first_of("./") != std::string_view::npos;
}

ListFileStamp list_file_stamp(const char *file) {
    struct stat info {};
    if (stat(file, &info) != 0) return {};
    return stamp_of(info);
}

int m3u_read(const char *file, M3uEntryRule rule, bool stoppable,
             const std::function<bool(const M3uEntry &)> &add, std::string *tail, ListFileStamp *stamp) {
    tail->clear();
    *stamp = list_file_stamp(file);
    int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat info {};
    if (fstat(fd, &info) == 0) *stamp = stamp_of(info);
    // The lines since the last entry taken, and where among them the pending title line starts.
    std::string pending;
    size_t title_at = std::string::npos;
    LineReader reader(fd);
    std::string_view line;
    int result = 1;
    for (unsigned lines = 1; reader.next(&line); lines++) {
        // A long list takes a while to read: a stop asked for meanwhile is heard within a few
        // thousand lines.
        if (stoppable && lines % 4096 == 0 && stop_signal_caught()) {
            result = -1;
            break;
        }
        std::string_view text = trimmed(line);
        const size_t line_at = pending.size();
        pending.append(line);
        if (!text.empty() && text[0] == '#') {
            title_at = line_at;
            continue;
        }
        if (line.size() > m3u_entry_max || !m3u_is_entry(text, rule)) continue;
        // A title line too far above (past a huge kept line) stays among the kept lines.
        if (title_at != std::string::npos && pending.size() - title_at > m3u_entry_max)
            title_at = std::string::npos;
        const size_t own_at = title_at == std::string::npos ? line_at : title_at;
        std::string_view all(pending);
        M3uEntry entry;
        entry.kept = all.substr(0, own_at);
        entry.lines = all.substr(own_at);
        entry.untitled = title_at == std::string::npos;
        entry.path = trimmed(all.substr(line_at));
        if (!entry.untitled) {
            std::string_view title_line = all.substr(title_at);
            title_line = trimmed(title_line.substr(0, title_line.find('\n')));
            entry.title = title_line.substr(1);
        }
        if (!add(entry)) continue;
        pending.clear();
        title_at = std::string::npos;
    }
    ::close(fd);
    if (result == 1) *tail = std::move(pending);
    return result;
}

int list_file_replace(const char *file, const std::function<bool(std::FILE *)> &write, ListFileStamp *stamp,
                      std::string *why) {
    const std::string target = write_target(file);
    // A fixed name beside the file: a run killed while writing leaves one stray file, which the
    // next write-back takes over, never a list cut short.
    const std::string folder = list_file_folder(target);
    const std::string name = target.substr(target.rfind('/') + 1);
    const std::string fresh = (folder == "/" ? "" : folder) + "/." + name + ".new";
    struct stat old {};
    const bool had_old = stat(target.c_str(), &old) == 0;
    if (had_old && S_ISDIR(old.st_mode)) {
        *why = "it is a folder";
        return -1;
    }
    const mode_t mode = had_old ? (old.st_mode & 07777) : 0666;
    int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    // The mode asked for at creation passes the umask; the old file's is kept as it was.
    if (had_old) fchmod(fd, mode);
    std::FILE *out = fdopen(fd, "wb");
    if (!out) {
        *why = std::strerror(errno);
        ::close(fd);
        std::remove(fresh.c_str());
        return -1;
    }
    std::setvbuf(out, nullptr, _IOFBF, 256 * 1024);
    // On the disk before it takes the old file's place; a file new to the folder replaces none.
    bool ok = write(out) && std::fflush(out) == 0 && (!had_old || fsync(fileno(out)) == 0);
    int error = errno;
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(fresh.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        std::remove(fresh.c_str());
        *why = std::strerror(error);
        return -1;
    }
    *stamp = list_file_stamp(target.c_str());
    return 0;
}

ListFolderLock::ListFolderLock(const char *file) {
    fd_ = ::open(list_file_folder(write_target(file)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while ((busy_ = flock(fd_, LOCK_EX | LOCK_NB) != 0) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

ListFolderLock::~ListFolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}
