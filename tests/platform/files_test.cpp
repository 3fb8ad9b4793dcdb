#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/random.hpp"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// The names in a folder of any length (the standard library cannot list an extended-length path on
// Windows), to see that no temporary file stayed behind.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
#ifdef _WIN32
  WIN32_FIND_DATAW found;
  // The folder is put in its long form first and the "*" pattern is appended to that, so the
  // search also works beyond the usual path limit.
  HANDLE find = ::FindFirstFileW((platform::long_path(folder) / "*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return out;
  // FindFirstFileW has already delivered the first entry, so the body runs before the first
  // FindNextFileW.
  do {
    const std::wstring name = found.cFileName;
    // Windows lists "." and ".." as entries while directory_iterator skips them; dropping them
    // gives both systems the same set.
    if (name != L"." && name != L"..") out.insert(platform::display_text(name));
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
#else
  for (const auto& e : fs::directory_iterator(folder)) out.insert(platform::display_text(e.path().filename()));
#endif
  return out;
}

// A fresh folder for one test, removed afterwards.
class Scratch {
 public:
  // The random part of the name keeps test runs going on at the same time out of each other's
  // folder.
  Scratch() : root_(fs::temp_directory_path() / ("lumo-files-" + platform::random_hex(6))) { fs::create_directories(root_); }
  ~Scratch() {
    std::error_code ec;
    // The overload with an error code reports a failed removal there instead of throwing, since an
    // exception leaving a destructor would end the whole test program.
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  std::set<std::string> names() const { return names_in(root_); }

 private:
  fs::path root_;
};

// The span only borrows the characters, so the text must outlive its use; string literals do.
std::span<const unsigned char> bytes_of(std::string_view s) { return {reinterpret_cast<const unsigned char*>(s.data()), s.size()}; }

// The system's text for a missing file, as the C library or Windows words it.
std::string missing_file_text() {
#ifdef _WIN32
  return platform::system_error_text(ERROR_FILE_NOT_FOUND);
#else
  return platform::errno_text(ENOENT);
#endif
}

// Gives a raw descriptor, or -1 on failure, so callers check it with ASSERT_GE and hand it to
// close_descriptor themselves. An existing file is emptied.
int open_read_write(const fs::path& path) {
#ifdef _WIN32
  // _O_BINARY keeps the C runtime from translating line ends, which would shift offsets;
  // _O_NOINHERIT is the counterpart of O_CLOEXEC below.
  return ::_wopen(platform::long_path(path).c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
#else
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
#endif
}

void close_descriptor(int fd) {
#ifdef _WIN32
  ::_close(fd);
#else
  ::close(fd);
#endif
}

// Sets a file's last write time, in ns since 1970 (Windows keeps 100 ns steps).
void set_modified_ns(const fs::path& path, std::int64_t ns) {
#ifdef _WIN32
  HANDLE h = ::CreateFileW(platform::long_path(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  // ASSERT returns from the function it stands in, here only this helper; the calling test records
  // the failure and goes on.
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // FILETIME counts 100 ns steps from 1601, and the constant is the number of steps up to 1970. A
  // time of -500'000'000 ns becomes -5'000'000 steps, so the sum lies just under the constant.
  const std::int64_t units = ns / 100 + 116'444'736'000'000'000;
  FILETIME t{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
  EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &t));
  ::CloseHandle(h);
#else
  // Floor division, so a time before 1970 has a negative second and a positive remainder.
  std::int64_t sec = ns / 1'000'000'000, rest = ns % 1'000'000'000;
  // C++ division rounds toward zero: -500'000'000 ns first gives second 0 and remainder
  // -500'000'000, corrected here to second -1 and remainder 500'000'000. utimensat refuses a
  // negative nanosecond field.
  if (rest < 0) --sec, rest += 1'000'000'000;
  // The first entry is the access time, which UTIME_OMIT leaves as it is.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), static_cast<long>(rest)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
#endif
}

// Every change a remembered read could miss: the memo must answer as a fresh read would.
TEST(SmallFileMemo, AnswersAsAFreshReadAfterEveryKindOfChange) {
  // The test keeps one memo and one path from start to end, so at every step there is an older
  // answer that could wrongly be given again.
  Scratch scratch;
  const auto file = scratch.root() / "active-release";
  platform::SmallFileMemo memo(std::chrono::nanoseconds(0));  // remembers every read at once
  ASSERT_TRUE(platform::write_file_atomic(file, "SKQP4Z"));
  EXPECT_EQ(memo.read(file).value(), "SKQP4Z");
  EXPECT_EQ(memo.read(file).value(), "SKQP4Z");

  // Edited in place, same size, modification time put back: the change time still tells.
  const auto before = platform::regular_file_identity(file);
  ASSERT_TRUE(before);
  { std::fstream(file, std::ios::in | std::ios::out | std::ios::binary) << "SKQE4Z"; }
  set_modified_ns(file, before->modified_ns);
  // Checks the premise of the next read: with the same six bytes of length and the same
  // modification time, neither of these can reveal the edit.
  EXPECT_EQ(platform::regular_file_identity(file)->modified_ns, before->modified_ns);
  EXPECT_EQ(memo.read(file).value(), "SKQE4Z");

  // Replaced by a rename, as the launcher writes it.
  ASSERT_TRUE(platform::write_file_atomic(file, "SKQJ4Z"));
  EXPECT_EQ(memo.read(file).value(), "SKQJ4Z");

  fs::remove(file);
  auto gone = memo.read(file);
  ASSERT_FALSE(gone);
  // A remembered content must not outlive its file, and the error has to be the one a plain read
  // gives.
  EXPECT_EQ(gone.error(), platform::read_file(file).error());

  fs::create_directory(file);
  EXPECT_EQ(memo.read(file).error(), "Not a regular file.");
#ifndef _WIN32
  // The path is still taken by the empty folder, and mkfifo fails on a name that exists.
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(memo.read(file)) << "a FIFO is refused without waiting for a writer";
#endif
}

// Writing, replacing, publishing without replacing, copying and patching one file, with the
// system's texts for what fails and no temporary file left behind; run on a short folder and on one
// far beyond the 260 characters Windows allows a plain path.
void write_replace_publish_and_read(const fs::path& folder) {
  // The steps build on each other: settings.json is the source of the later copies, and the last
  // check names exactly the four files made here. The folder must therefore not hold anything
  // beforehand.
  ASSERT_TRUE(platform::create_folders(folder)) << platform::display_text(folder);
  ASSERT_TRUE(platform::create_folders(folder)) << "an existing folder is no error";
  const auto file = folder / "settings.json";

  ASSERT_TRUE(platform::write_file_atomic(file, "first"));
  ASSERT_TRUE(platform::write_file_atomic(file, "second, longer"));
  EXPECT_EQ(platform::read_file(file).value(), "second, longer");
  const auto stamp = platform::file_stamp(file);
  ASSERT_TRUE(stamp);
  // "second, longer" has 14 bytes, so the size must be that of the second write and not the 5 of
  // "first".
  EXPECT_EQ(stamp->size, 14u);
  const auto identity = platform::regular_file_identity(file);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->size, 14u);
  EXPECT_EQ(identity->modified_ns, stamp->modified_ns);
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // The slack is ten minutes, enough for a clock that is slightly off, while a time counted from
  // 1601 would be centuries away.
  EXPECT_LT(std::abs(now_ns - stamp->modified_ns), std::int64_t{600'000'000'000}) << "ns since 1970, not since 1601";
  EXPECT_EQ(platform::modified_ms_since_epoch(file).value(), static_cast<std::uint64_t>(stamp->modified_ns / 1'000'000));

  const auto published = folder / "restore.json";
  EXPECT_TRUE(platform::write_file_no_replace(published, "original"));
  auto again = platform::write_file_no_replace(published, "other");
  ASSERT_FALSE(again) << "an existing file is never replaced";
  EXPECT_FALSE(again.error().empty());
  // The system's text must come as a single line, since callers put it into messages of their own.
  EXPECT_EQ(again.error().find('\n'), std::string::npos) << again.error();
  // The cap of 1024 is far above the 14 bytes of the source, so only the existing target can be
  // the cause of this refusal.
  EXPECT_FALSE(platform::copy_file_no_replace(file, published, 1024));
  EXPECT_EQ(platform::read_file(published).value(), "original");

  const auto copy = folder / "copy.json";
  EXPECT_EQ(platform::copy_file_no_replace(file, copy, 5).error(), "The file is larger than expected.");
  EXPECT_FALSE(platform::file_stamp(copy)) << "a failed copy leaves nothing behind";
  // The cap is inclusive: 14 bytes pass with a cap of 14, while the cap of 5 above refused them.
  ASSERT_TRUE(platform::copy_file_no_replace(file, copy, 14));
  EXPECT_EQ(platform::read_file(copy).value(), "second, longer");

  // Offset 8 is where "longer" begins, so four bytes change and the "er" after them stays, as does
  // the length.
  ASSERT_TRUE(platform::overwrite_at(copy, 8, bytes_of("LONG")));
  EXPECT_EQ(platform::read_file(copy).value(), "second, LONGer");
  // Patching must not create the file it fails to find; the listing at the end would show "absent"
  // if it did.
  EXPECT_EQ(platform::overwrite_at(folder / "absent", 0, bytes_of("x")).error(), missing_file_text());

  ASSERT_TRUE(platform::write_file_synced(folder / "render-wait", "cv\n"));
  EXPECT_EQ(platform::read_file(folder / "render-wait").value(), "cv\n");

  EXPECT_EQ(platform::read_file(folder / "absent").error(), missing_file_text());
  EXPECT_FALSE(platform::file_stamp(folder / "absent"));
  EXPECT_FALSE(platform::modified_ms_since_epoch(folder / "absent"));
  EXPECT_EQ(platform::read_file(folder).error(), "Not a regular file.");
  EXPECT_FALSE(platform::regular_file_identity(folder));
#ifdef _WIN32
  // Windows has one error for a missing file and another for a missing folder on the way to it;
  // elsewhere ENOENT stands for both.
  const std::string missing_folder = platform::system_error_text(ERROR_PATH_NOT_FOUND);
#else
  const std::string missing_folder = missing_file_text();
#endif
  EXPECT_EQ(platform::write_file_atomic(folder / "absent" / "x", "y").error(), missing_folder);

  // An exact comparison: a temporary file left by any of the writes, copies or refusals above
  // would be an extra name and fail it.
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"copy.json", "render-wait", "restore.json", "settings.json"}));
}

TEST(Files, WriteReplacePublishAndReadWithTheSystemsTexts) {
  Scratch scratch;
  write_replace_publish_and_read(scratch.root() / "data");
}

TEST(Files, NonAsciiFolderAndFileNames) {
  Scratch scratch;
  // Two levels that do not exist yet, so create_folders has to make the parent as well. Going
  // through path_from_utf8 avoids reading the narrow text in the system's code page on Windows.
  const auto folder = scratch.root() / platform::path_from_utf8("Spiele/Pogö ✓");
  write_replace_publish_and_read(folder);
  EXPECT_EQ(platform::display_text(folder.filename()), "Pogö ✓");
  const auto file = folder / platform::path_from_utf8("Spielstand-ß.json");
  ASSERT_TRUE(platform::write_file_atomic(file, "ok"));
  EXPECT_EQ(platform::read_file(file).value(), "ok");
  EXPECT_TRUE(scratch.names().contains("Spiele"));
}

#ifdef _WIN32
TEST(Files, PathsLongerThanMaxPathWork) {
  Scratch scratch;
  fs::path folder = scratch.root();
  // Each round adds 28 characters, the separator included, until the whole path passes 300. From a
  // root of 60 characters, eight folders give 284 and the ninth gives 312. Every single name stays
  // far below the limit for one component.
  for (int i = 0; folder.native().size() <= 300; ++i) folder /= "a-rather-long-folder-name-" + std::to_string(i);
  write_replace_publish_and_read(folder);
  const auto file = folder / "settings.json";
  EXPECT_GT(file.native().size(), 300u);
  int fd = open_read_write(folder / "image.iso");
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(platform::write_all(fd, bytes_of("0123456789")));
  Bytes four(4);
  // After the write the descriptor's own position is at the end, so the result shows that the
  // offset counts. Bytes 6 to 9 reach exactly to the end of the file, which is not yet too short.
  EXPECT_TRUE(platform::read_exact_at(fd, 6, four, "short"));
  EXPECT_EQ(std::string(four.begin(), four.end()), "6789");
  // Windows does not delete this file while the descriptor is open, and the folder around it could
  // then not be removed below.
  close_descriptor(fd);
  // The standard library walks no such tree on Windows; take it down through the long forms.
  for (fs::path p = folder; p != scratch.root(); p = p.parent_path()) {
    // The walk goes from the innermost folder outward because RemoveDirectoryW takes only empty
    // folders. By the time a parent is reached, its subfolder is already gone and only files can
    // be left in it.
    for (const auto& name : names_in(p)) ::DeleteFileW(platform::long_path(p / platform::path_from_utf8(name)).c_str());
    EXPECT_TRUE(::RemoveDirectoryW(platform::long_path(p).c_str())) << ::GetLastError();
  }
}

TEST(Files, LongPathForms) {
  wchar_t cwd[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
  std::wstring here(cwd);
  // The current folder ends in a backslash only at a drive root such as C:\; the expected path
  // below needs exactly one in either case.
  if (here.back() != L'\\') here += L'\\';
  const std::pair<std::wstring, std::wstring> cases[] = {
      {LR"(C:\Games\Pogo\..\Lumo/settings.json)", LR"(\\?\C:\Games\Lumo\settings.json)"},
      {LR"(\\nas\share\Lumo\game)", LR"(\\?\UNC\nas\share\Lumo\game)"},
      {LR"(\\?\D:\already\long)", LR"(\\?\D:\already\long)"},
      {LR"(relative\file.txt)", LR"(\\?\)" + here + LR"(relative\file.txt)"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(platform::display_text(in));
    EXPECT_EQ(platform::long_path(in).native(), out);
  }
}

TEST(Files, SystemErrorTextsEndWithoutALineEnd) {
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}) {
    const std::string text = platform::system_error_text(code);
    SCOPED_TRACE(text);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
    // Errors from the standard library arrive as an error_code; they must read the same as those
    // of direct Windows calls.
    EXPECT_EQ(platform::error_text(std::error_code(static_cast<int>(code), std::system_category())), text);
  }
  // ENOENT and ERROR_FILE_NOT_FOUND are both the number 2, so the function called, not the number,
  // decides whose text is given.
  EXPECT_EQ(platform::errno_text(ENOENT), std::generic_category().message(ENOENT)) << "errno keeps the C library text";
}
#endif

// A file held open by a reader: the replace waits for it as long as the caller allows, then
// fails with the system's text.
TEST(Files, ReplaceRetriesOnlyWhileAllowed) {
  Scratch scratch;
  const auto file = scratch.root() / "render-wait";
  ASSERT_TRUE(platform::write_file_atomic(file, "cv\n"));
#ifdef _WIN32
  // A reader that shares nothing, as some scanners and editors open files.
  HANDLE held = ::CreateFileW(platform::long_path(file).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The thread captures the handle by reference; as a jthread declared after it, it is joined
  // before the handle variable goes away. The first attempt below must give up within the 100 ms,
  // the second has to outlast them.
  std::jthread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::CloseHandle(held);
  });
  auto refused = platform::write_then_rename(platform::temp_path_for(file), file, "timer\n", 1);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error() == platform::system_error_text(ERROR_ACCESS_DENIED) ||
              refused.error() == platform::system_error_text(ERROR_SHARING_VIOLATION))
      << refused.error();
  EXPECT_TRUE(platform::write_then_rename(platform::temp_path_for(file), file, "timer\n", 2000));
  EXPECT_EQ(platform::read_file(file).value(), "timer\n");
#else
  // A rename here does not depend on who has the target open, so the smallest allowance is enough.
  EXPECT_TRUE(platform::write_then_rename(platform::temp_path_for(file), file, "timer\n", 1));
  EXPECT_EQ(platform::read_file(file).value(), "timer\n");
  fs::create_directory(scratch.root() / "folder");
  // A file cannot be renamed onto a folder however long one waits, so the system's error has to
  // come through after the retries.
  EXPECT_EQ(platform::write_then_rename(platform::temp_path_for(file), scratch.root() / "folder", "x", 3).error(),
            platform::errno_text(EISDIR));
#endif
  // The refused attempts count too: a write_then_rename that fails must take its temporary file
  // away.
  for (const auto& name : scratch.names()) EXPECT_EQ(name.find(".lumo-tmp-"), std::string::npos) << name;
}

// Positioned reads from several threads at once, as the disc reader makes them.
TEST(Files, DescriptorReadsAtOffsetsFromManyThreads) {
  Scratch scratch;
  const auto path = scratch.root() / "image.iso";
  int fd = open_read_write(path);
  ASSERT_GE(fd, 0);
  Bytes content(1 << 20);
  // The bytes step by 7, and i / 256 shifts each block by one more, so neighbouring blocks differ:
  // byte 0 is 0, byte 256 is 1793, kept as 1.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 7 + i / 256);
  ASSERT_TRUE(platform::write_all(fd, content));
  std::vector<std::jthread> readers;
  // The readers only count; the verdict is left to the main thread once they have finished.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      Bytes piece(4096);
      for (std::size_t k = 0; k < 200; ++k) {
        // Steps of 4099 are 3 more than a piece, so the reads do not stay aligned, and each thread
        // starts 65536 bytes further on. Thread 1 reads at 73734 for k = 2. The remainder keeps a
        // whole piece before the end of the file.
        const std::size_t offset = (k * 4099 + static_cast<std::size_t>(t) * 65536) % (content.size() - piece.size());
        if (!platform::read_exact_at(fd, offset, piece, "short") ||
            !std::equal(piece.begin(), piece.end(), content.begin() + static_cast<std::ptrdiff_t>(offset))) {
          ++wrong;
        }
      }
    });
  }
  // Destroying the jthreads joins them, which must happen before the count is read and the
  // descriptor closed.
  readers.clear();
  EXPECT_EQ(wrong.load(), 0);
  Bytes tail(16);
  // Only 8 of the 16 bytes exist. A partial read counts as a failure and gives the text the caller
  // passed in.
  EXPECT_EQ(platform::read_exact_at(fd, content.size() - 8, tail, "The disc image ends too soon.").error(),
            "The disc image ends too soon.");
  EXPECT_EQ(platform::read_exact_at(fd, content.size() + 100, tail, "past the end").error(), "past the end");
  close_descriptor(fd);
}

TEST(Files, TemporaryNamesCarryTheMarkAndOnlyDeadWritersAreSwept) {
  Scratch scratch;
  const auto target = scratch.root() / platform::path_from_utf8("input-map ✓.txt");
  const auto temp = platform::temp_path_for(target);
  const std::string prefix = ".input-map ✓.txt.lumo-tmp-" + std::to_string(platform::process_id()) + "-";
  EXPECT_EQ(temp.parent_path(), scratch.root());
  EXPECT_TRUE(platform::display_text(temp.filename()).starts_with(prefix)) << platform::display_text(temp);
  EXPECT_NE(platform::temp_path_for(target), temp);

  ASSERT_TRUE(platform::write_file_synced(temp, "mine"));
  // 4194999 is above Linux's largest process id and far above the ids Windows hands out.
  ASSERT_TRUE(platform::write_file_synced(scratch.root() / ".x.lumo-tmp-4194999-0", "dead"));
  const std::string kept[] = {".y.lumo-tmp-123456789012345678901234-0", ".z.lumo-tmp-0-1", "w.lumo-tmp-4194999-0"};
  for (const auto& name : kept) ASSERT_TRUE(platform::write_file_synced(scratch.root() / name, "not a dead writer's"));
  EXPECT_EQ(platform::remove_stale_temp_files(scratch.root()), 1u);
  std::set<std::string> expected(std::begin(kept), std::end(kept));
  expected.insert(platform::display_text(temp.filename()));
  EXPECT_EQ(scratch.names(), expected);
}

#ifndef _WIN32
// A link planted at any name the launcher writes is replaced or refused, and its target never
// changes: neither a file elsewhere nor a name the link points at that does not exist yet.
TEST(Files, PlantedLinksAreNeverWrittenThrough) {
  Scratch scratch;
  const auto victim = scratch.root() / "victim";
  ASSERT_TRUE(platform::write_file_synced(victim, "precious"));
  const auto plant = [&](const char* name, const fs::path& to) {
    const auto link = scratch.root() / name;
    fs::create_symlink(to, link);
    return link;
  };
  auto read = [](const fs::path& p) { return platform::read_file(p).value_or("(unreadable)"); };

  const auto published = plant("settings.json", victim);
  ASSERT_TRUE(platform::write_file_atomic(published, "new"));
  EXPECT_FALSE(fs::is_symlink(published));
  EXPECT_EQ(read(published), "new");

  const auto pending = plant("button-prompts.pending", victim);
  ASSERT_TRUE(platform::write_file_synced(pending, "pack"));
  EXPECT_FALSE(fs::is_symlink(pending));

  EXPECT_FALSE(platform::create_new_file(plant("extracted", victim)));
  EXPECT_FALSE(platform::overwrite_at(plant("default.rcf", victim), 0, Bytes{'X'}));
  const auto dangling = scratch.root() / "not-yet";
  EXPECT_FALSE(platform::copy_file_no_replace(victim, plant("cached", dangling), 1024));
  EXPECT_FALSE(platform::write_file_no_replace(plant("record", dangling), "record"));
  EXPECT_FALSE(fs::exists(dangling));
  EXPECT_EQ(read(victim), "precious");
}

TEST(Files, TheHoldersSweepRemovesEveryTemporaryFileBelowWithoutFollowingLinks) {
  Scratch scratch;
  const auto root = scratch.root() / "data";
  const auto outside = scratch.root() / "outside";
  for (const auto& f : {root / "game/SKQP4Z/files", root / "builds/one", outside}) fs::create_directories(f);
  const std::string live = ".x.lumo-tmp-" + std::to_string(platform::process_id()) + "-00ff";
  for (const auto& p : {root / live, root / "game/SKQP4Z/files" / live, root / "builds/one" / live, outside / live}) {
    ASSERT_TRUE(platform::write_file_synced(p, "temp"));
  }
  ASSERT_TRUE(platform::write_file_synced(root / "game/SKQP4Z/files/default.rcf", "kept"));
  fs::create_directory_symlink(outside, root / "elsewhere");
  EXPECT_EQ(platform::remove_temp_files_below(root, [&](const fs::path& f) { return f.parent_path() == root / "builds"; }), 2u);
  EXPECT_FALSE(fs::exists(root / live));
  EXPECT_FALSE(fs::exists(root / "game/SKQP4Z/files" / live));
  EXPECT_TRUE(fs::exists(root / "builds/one" / live)) << "a skipped folder is not entered";
  EXPECT_TRUE(fs::exists(outside / live)) << "a linked folder is not followed";
  EXPECT_TRUE(fs::exists(root / "game/SKQP4Z/files/default.rcf"));
}
#endif

TEST(FileTimes, WindowsFileTimeToUnixMilliseconds) {
  constexpr std::uint64_t epoch = 116'444'736'000'000'000;
  // Times before 1970 become 0 and parts of a millisecond are cut off: 9'999 steps give 0, 10'000
  // give 1. The last case is the largest 64-bit input, which must not overflow.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 0},
      {epoch - 1, 0},
      {epoch, 0},
      {epoch + 9'999, 0},
      {epoch + 10'000, 1},
      {epoch + 10'000'000, 1'000},
      {134'179'745'665'350'000, 1'773'500'966'535},  // 2026-03-14 15:09:26.535 UTC
      {134'179'745'665'359'999, 1'773'500'966'535},
      {~std::uint64_t{0}, 1'833'029'933'770'955},
  };
  for (const auto& [units, ms] : cases) EXPECT_EQ(platform::unix_ms_from_file_time(units), ms) << units;
}

TEST(FileTimes, ModifiedMillisecondsOfRealFiles) {
  Scratch scratch;
  const auto file = scratch.root() / "slot-1.kstate";
  ASSERT_TRUE(platform::write_file_atomic(file, "state"));
  const std::pair<std::int64_t, std::uint64_t> cases[] = {
      {134'179'745'665'350'000, 1'773'500'966'535},
      {116'444'736'000'000'000 - 5'000'000, 0},  // half a second before 1970
      {116'444'736'000'000'000 + 10'000, 1},
  };
  for (const auto& [units, ms] : cases) {
    // Goes from steps since 1601 to ns since 1970. The second case gives -500'000'000 ns, and the
    // answer must then be 0, not a negative number wrapped round to a huge one.
    set_modified_ns(file, (units - 116'444'736'000'000'000) * 100);
    EXPECT_EQ(platform::modified_ms_since_epoch(file).value(), ms) << units;
  }
}

}  // namespace
}  // namespace lumo
