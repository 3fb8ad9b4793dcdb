#include "disc/extract.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace lumo::disc {

namespace {

// Large enough for full-speed sequential reads, small enough to be one reused allocation. A page
// short of 1 MiB: writes of exactly 1 MiB, page aligned, are several times slower in some page caches.
constexpr std::size_t kCopyBuffer = (1 << 20) - 4096;
// Bytes copied inside the kernel between progress reports.
constexpr std::uint64_t kKernelChunk = std::uint64_t{16} << 20;

// Copies what it can of a file that lies unchanged in the image file without passing it through
// this process (a copy-on-write file system may even share the blocks). Returns the bytes copied;
// whatever is left, after a refusal or any failure, goes the ordinary way, which reports errors.
std::uint64_t copy_in_kernel(const FileExtent& from, std::uint64_t size, int to,
                             const std::function<void(std::uint64_t)>& copied) {
  std::uint64_t done = 0;
  while (done < size) {
    loff_t in = static_cast<loff_t>(from.offset + done);
    const ssize_t n = ::copy_file_range(from.fd, &in, to, nullptr, std::min(size - done, kKernelChunk), 0);
    if (n <= 0) break;
    done += static_cast<std::uint64_t>(n);
    copied(static_cast<std::uint64_t>(n));
  }
  return done;
}

// Writes buffers on a thread of its own, in the order given, so that reading and decoding the next
// buffer overlaps writing the last one. After the first failed write the rest are dropped, and every
// later call reports that failure.
// Starts the disk writing what was just written without waiting for it. Preparation flushes
// everything before its ready marker; begun here, that writing overlaps the reading and decoding
// of the files after it instead of all coming at the end. Only a hint: the flush reports errors.
void start_writeback(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

class BackgroundWriter {
 public:
  BackgroundWriter() {
    for (std::size_t i = 0; i < kDepth; ++i) {
      buffers_[i].resize(kCopyBuffer);
      free_.push_back(i);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~BackgroundWriter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // A buffer to fill, waiting while all of them are queued.
  std::expected<std::size_t, std::string> acquire() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return error_ || !free_.empty(); });
    if (error_) return std::unexpected(*error_);
    const std::size_t slot = free_.front();
    free_.pop_front();
    return slot;
  }
  std::span<unsigned char> buffer(std::size_t slot) { return buffers_[slot]; }
  // Gives back a buffer that was not filled.
  void release(std::size_t slot) {
    std::lock_guard lock(mutex_);
    free_.push_back(slot);
    changed_.notify_all();
  }
  void submit(int fd, std::size_t slot, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    queue_.push_back({fd, slot, bytes});
    changed_.notify_all();
  }
  // Waits until everything queued is written (or dropped); the failure of any write so far.
  std::expected<void, std::string> drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && !writing_; });
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  // Three buffers: one being filled, one being written, one waiting between them.
  static constexpr std::size_t kDepth = 3;
  struct Job {
    int fd;
    std::size_t slot, bytes;
  };

  // Everything queued is written before the thread ends, so no queued file descriptor outlives the writer.
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      const Job job = queue_.front();
      queue_.pop_front();
      writing_ = true;
      const bool skip = error_.has_value();
      lock.unlock();
      auto written = skip ? std::expected<void, std::string>{}
                          : platform::write_all(job.fd, std::span<const unsigned char>(buffers_[job.slot]).first(job.bytes));
      if (written && !skip) start_writeback(job.fd);
      lock.lock();
      if (!written && !error_) error_ = written.error();
      writing_ = false;
      free_.push_back(job.slot);
      changed_.notify_all();
    }
  }

  std::array<std::vector<unsigned char>, kDepth> buffers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> free_;
  std::deque<Job> queue_;
  bool writing_ = false;
  std::optional<std::string> error_;
  bool stopping_ = false;
  // Plain std::thread: the fuzz build's C++ library has no std::jthread.
  std::thread thread_;
};

}  // namespace

std::uint64_t total_file_bytes(std::span<const FstEntry> table) {
  std::uint64_t total = 0;
  for (const auto& e : table) {
    if (!e.is_dir) total += e.size;
  }
  return total;
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::span<const unsigned char> data) {
  if (auto made = platform::create_folders(path.parent_path()); !made) return made;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(platform::errno_text(errno));
  if (auto w = platform::write_all(fd, data); !w) {
    ::close(fd);
    return w;
  }
  if (::close(fd) != 0) return std::unexpected(platform::errno_text(errno));
  return {};
}

std::expected<void, std::string> extract_files(Volume& volume, std::span<const FstEntry> table,
                                               const std::filesystem::path& folder, const ExtractProgress& progress) {
  const std::uint64_t total = total_file_bytes(table);
  BackgroundWriter writer;
  std::uint64_t done = 0;
  bool kernel_copies = true;
  for (const auto& e : table) {
    if (e.is_dir) continue;
    std::string relative = e.path;
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    const auto target = (folder / relative).lexically_normal();
    // The table parser refuses escaping names; this keeps every write inside the folder.
    const auto rel = target.lexically_relative(folder);
    if (relative.empty() || rel.empty() || *rel.begin() == "..") {
      return std::unexpected("The disc's file-system table is damaged: \"" + e.path + "\" would leave the game folder.");
    }
    if (auto made = platform::create_folders(target.parent_path()); !made) return made;
    auto reader = FileReader::open(volume, e);
    if (!reader) return std::unexpected(reader.error());
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(platform::display_text(target) + ": " + platform::errno_text(errno));
    // Nothing queued for this file may still be written once it is closed.
    const auto fail = [&](std::string error) -> std::expected<void, std::string> {
      (void)writer.drain();
      ::close(fd);
      return std::unexpected(std::move(error));
    };
    for (;;) {
      // Runs stored unchanged go file to file; the rest, a buffer at a time, through this process.
      if (const auto extent = kernel_copies ? reader->next_as_is() : std::nullopt) {
        // The kernel writes at the file's position, after what is queued.
        if (auto drained = writer.drain(); !drained) return fail(drained.error());
        const std::uint64_t copied = copy_in_kernel(*extent, extent->length, fd, [&](std::uint64_t n) {
          done += n;
          if (progress) progress(done, total, e.path);
        });
        reader->skip(copied);
        if (copied > 0) start_writeback(fd);
        if (copied == extent->length) continue;
        // Refused outright (another file system, a disc drive): not worth asking again.
        if (copied == 0) kernel_copies = false;
      }
      auto slot = writer.acquire();
      if (!slot) return fail(slot.error());
      auto n = reader->read(writer.buffer(*slot));
      if (!n || *n == 0) writer.release(*slot);
      if (!n) return fail(n.error());
      if (*n == 0) break;
      writer.submit(fd, *slot, *n);
      done += *n;
      if (progress) progress(done, total, e.path);
    }
    if (auto drained = writer.drain(); !drained) return fail(drained.error());
    if (::close(fd) != 0) return std::unexpected(platform::errno_text(errno));
  }
  return {};
}

}  // namespace lumo::disc
