#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/subprocess.hpp"
#include "platform/text.hpp"

namespace lumo::platform {

namespace {

// The system's own sentence for an error, without the line end it comes with.
std::string system_text(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", n);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "Unknown error " + std::to_string(error);
  return utf8_from_wide(text);
}

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  OwnedHandle(OwnedHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  ~OwnedHandle() {
    if (h_ != nullptr) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

bool has_folder_part(const std::wstring& program) { return program.find_first_of(L"/\\:") != std::wstring::npos; }

std::optional<std::wstring> env_value(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(n);
  return value;
}

// A bare program name, looked up on the launcher's own PATH as a shell would: ".exe" is added when
// the name has none, and an entry may be quoted (it then may hold ";").
std::optional<std::wstring> find_on_path(std::wstring name) {
  if (std::filesystem::path(name).extension().empty()) name += L".exe";
  const auto path = env_value(L"PATH");
  if (!path) return std::nullopt;
  std::wstring entry;
  bool quoted = false;
  auto try_entry = [&]() -> std::optional<std::wstring> {
    if (entry.empty()) return std::nullopt;
    std::wstring candidate = entry;
    if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
    candidate += name;
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
    return candidate;
  };
  for (wchar_t c : *path + L';') {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      if (auto found = try_entry()) return found;
      entry.clear();
    } else {
      entry += c;
    }
  }
  return std::nullopt;
}

// Quoted so that the child's C runtime (and CommandLineToArgvW) splits it back into exactly `arg`.
void append_argument(std::wstring& line, std::wstring_view arg) {
  line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quotation mark.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring_view name_of(std::wstring_view entry) {
  // Hidden entries such as "=C:=C:\dir" start with "=", which belongs to their name.
  return entry.substr(0, entry.find(L'=', 1));
}

int compare_names(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

// The launcher's environment with the changes applied, as the sorted block the system expects.
std::wstring environment_block(const SpawnOptions& o) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : o.environment) {
    const std::wstring wide = wide_from_utf8(name);
    std::erase_if(entries, [&](const std::wstring& e) { return compare_names(name_of(e), wide) == CSTR_EQUAL; });
    if (value) entries.push_back(wide + L'=' + wide_from_utf8(*value));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return compare_names(name_of(a), name_of(b)) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

OwnedHandle open_null_device(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return OwnedHandle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                                 nullptr));
}

// A pipe whose write end alone may be inherited.
bool make_output_pipe(OwnedHandle& read_end, OwnedHandle& write_end) {
  return CreatePipe(read_end.out(), write_end.out(), nullptr, 0) &&
         SetHandleInformation(write_end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

// The read end as a C runtime descriptor, which then owns the handle; -1 without one.
int descriptor_for(OwnedHandle& read_end) {
  if (!read_end) return -1;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(read_end.get()), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd >= 0) read_end.release();
  return fd;
}

}  // namespace

Child::~Child() {
  close_descriptor(out_);
  close_descriptor(err_);
  // Closing the job does not end the processes in it: a game outlives a closed launcher.
  if (job_ != nullptr) CloseHandle(job_);
  CloseHandle(process_);
}

std::optional<int> Child::reap(bool block) {
  // The wait happens outside the lock, so queries from other threads answer meanwhile; the handle
  // lives as long as this object.
  if (block) WaitForSingleObject(process_, INFINITE);
  std::lock_guard lock(mutex_);
  if (status_) return status_;
  const DWORD state = WaitForSingleObject(process_, 0);
  if (state == WAIT_TIMEOUT) return std::nullopt;
  DWORD code = 0;
  if (state != WAIT_OBJECT_0 || !GetExitCodeProcess(process_, &code)) return status_ = -1;
  return status_ = static_cast<int>(code);
}

std::optional<int> Child::try_wait() { return reap(false); }

int Child::wait() { return reap(true).value_or(-1); }

void Child::kill_group() { (void)stop(); }

bool Child::stop() {
  std::lock_guard lock(mutex_);
  if (status_) return true;
  if (job_ != nullptr && TerminateJobObject(job_, 1)) return true;
  if (TerminateProcess(process_, 1)) return true;
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  // A process that has already ended refuses termination this way; it has ended all the same, as
  // long as its state can still be read.
  DWORD code = 0;
  return GetExitCodeProcess(process_, &code) != 0;
}

int Child::take_stdout() { return std::exchange(out_, -1); }
int Child::take_stderr() { return std::exchange(err_, -1); }

std::expected<std::shared_ptr<Child>, std::string> spawn(const SpawnOptions& o) {
  std::wstring program = o.program.native();
  if (!has_folder_part(program)) {
    auto found = find_on_path(program);
    if (!found) return std::unexpected(system_text(ERROR_FILE_NOT_FOUND));
    program = *found;
  } else if (o.program.is_relative()) {
    // A relative path names a file from our folder, not from the child's working folder.
    std::error_code ec;
    program = std::filesystem::absolute(o.program, ec).native();
  }

  std::wstring line = L'"' + program + L'"';
  for (const auto& arg : o.args) append_argument(line, wide_from_utf8(arg));
  std::wstring environment = environment_block(o);

  OwnedHandle input = open_null_device(GENERIC_READ);
  if (!input) return std::unexpected(system_text(GetLastError()));
  OwnedHandle out_read, out_write, err_read, err_write;
  if (o.pipe_output) {
    if (!make_output_pipe(out_read, out_write) || !make_output_pipe(err_read, err_write)) {
      return std::unexpected(system_text(GetLastError()));
    }
  } else {
    out_write = open_null_device(GENERIC_WRITE);
    if (!out_write) return std::unexpected(system_text(GetLastError()));
  }
  const HANDLE err_handle = o.pipe_output ? err_write.get() : out_write.get();

  // Only the child's own ends are handed down, whatever else of ours is inheritable.
  std::vector<HANDLE> inherited = {input.get(), out_write.get()};
  if (err_handle != out_write.get()) inherited.push_back(err_handle);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return std::unexpected(system_text(GetLastError()));
  struct AttributesGone {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributesGone() { DeleteProcThreadAttributeList(list); }
  } attributes_gone{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return std::unexpected(system_text(GetLastError()));
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = err_handle;
  startup.lpAttributeList = attributes;

  // Suspended until it is in its job, so nothing it starts can escape the job.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, environment.data(),
                      o.working_folder ? o.working_folder->c_str() : nullptr, &startup.StartupInfo, &info)) {
    return std::unexpected(system_text(GetLastError()));
  }
  OwnedHandle process(info.hProcess), thread(info.hThread);
  // Our copies of the child's ends would keep its pipes open after it ended.
  input = {};
  out_write = {};
  err_write = {};

  // Without a job (an older system, or a job we may not nest in) the child runs on alone.
  OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job && o.ends_with_launcher) {
    // The system closes the launcher's handle however the launcher ends, and the job's processes go with it.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) job = {};
  }
  if (job && !AssignProcessToJobObject(job.get(), process.get())) job = {};
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    TerminateProcess(process.get(), 1);
    return std::unexpected(system_text(error));
  }

  const int out = descriptor_for(out_read);
  const int err = descriptor_for(err_read);
  if (o.pipe_output && (out < 0 || err < 0)) {
    const int error = errno;
    close_descriptor(out);
    close_descriptor(err);
    if (job) TerminateJobObject(job.get(), 1);
    TerminateProcess(process.get(), 1);
    return std::unexpected(std::string(std::strerror(error)));
  }
  return std::shared_ptr<Child>(new Child(info.dwProcessId, process.release(), job.release(), out, err));
}

std::expected<void, std::string> spawn_detached(const SpawnOptions& options) {
  SpawnOptions o = options;
  o.pipe_output = false;
  auto child = spawn(o);
  if (!child) return std::unexpected(child.error());
  return {};  // its handles are released as the Child goes
}

bool process_exists(unsigned long pid) {
  OwnedHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  // No such process id at all; any other refusal (access) leaves it possibly running.
  if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
  // An ended process whose handle someone still holds keeps its id, but is gone all the same.
  return WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0;
}

void close_descriptor(int fd) {
  if (fd >= 0) _close(fd);
}

}  // namespace lumo::platform
