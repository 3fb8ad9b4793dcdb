#include "disc/extract.hpp"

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

#include "platform/file_io.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

namespace lumo::disc {

namespace {

// Large enough for full-speed sequential reads, small enough to be one reused allocation. A page
// short of 1 MiB: writes of exactly 1 MiB, page aligned, are several times slower in some page caches.
constexpr std::size_t kCopyBuffer = (1 << 20) - 4096;
// Writes buffers on a thread of its own, in the order given, so that reading and decoding the next
// buffer overlaps writing the last one. After the first failed write the rest are dropped, and every
// later call reports that failure.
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
      if (written && !skip) platform::start_writeback(job.fd);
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
  auto fd = platform::create_new_file(path);
  if (!fd) return std::unexpected(fd.error());
  if (auto w = platform::write_all(fd->get(), data); !w) return w;
  return fd->close();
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
      return std::unexpected(damaged_fst("\"" + platform::printable_text(e.path) + "\" would leave the game folder."));
    }
    if (auto made = platform::create_folders(target.parent_path()); !made) return made;
    auto reader = FileReader::open(volume, e);
    if (!reader) return std::unexpected(reader.error());
    auto file = platform::create_new_file(target);
    if (!file) return std::unexpected(platform::printable_text(platform::display_text(target)) + ": " + file.error());
    const int fd = file->get();
    // Nothing queued for this file may still be written once it is closed.
    const auto fail = [&](std::string error) -> std::expected<void, std::string> {
      (void)writer.drain();
      (void)file->close();
      return std::unexpected(std::move(error));
    };
    for (;;) {
      // Runs stored unchanged go file to file; the rest, a buffer at a time, through this process.
      if (const auto extent = kernel_copies ? reader->next_as_is() : std::nullopt) {
        // The kernel writes at the file's position, after what is queued.
        if (auto drained = writer.drain(); !drained) return fail(drained.error());
        const std::uint64_t copied = platform::copy_in_system(extent->fd, extent->offset, fd, extent->length, [&](std::uint64_t n) {
          done += n;
          if (progress) progress(done, total, e.path);
        });
        reader->skip(copied);
        if (copied > 0) platform::start_writeback(fd);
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
    if (auto closed = file->close(); !closed) return closed;
  }
  return {};
}

}  // namespace lumo::disc
