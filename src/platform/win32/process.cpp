// Child processes on Windows: CreateProcessW without a console window, the NUL device as standard
// input, and both output streams through overlapped named pipes, so one thread reads both without
// deadlock and can give up at the deadline.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_text.h"
#include "platform/win32/process.h"
#include "text/utf8.h"

namespace nl::process::win32 {
namespace {

using Clock = std::chrono::steady_clock;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

std::string program_text(const Command& command) {
  return text::wide_to_utf8(command.program.native());
}

Error failure(const std::string& what, const Command& command, DWORD error) {
  return make_error(what + " " + program_text(command) + ": " + describe_error(error));
}

// Our end reads overlapped; the child's end is an ordinary inheritable handle.
struct OutputPipe {
  Handle ours;
  Handle childs;
};

Result<OutputPipe> make_output_pipe(int stream) {
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  const std::wstring name = L"\\\\.\\pipe\\netlantern-child-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(::GetCurrentThreadId()) + L"-" +
                            std::to_wstring(now.QuadPart) + L"-" + std::to_wstring(stream);
  Handle ours(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0,
      nullptr));
  if (!ours) return make_error("Could not create a pipe: " + describe_error(::GetLastError()));
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle childs(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!childs) return make_error("Could not open a pipe: " + describe_error(::GetLastError()));
  return OutputPipe{std::move(ours), std::move(childs)};
}

// One output stream being read with overlapped I/O. Not movable: the system holds its address.
class Reader {
 public:
  Reader(HANDLE pipe, std::string& sink)
      : pipe_(pipe), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), sink_(sink) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // A read still in flight is cancelled and waited for before its buffer goes away.
  ~Reader() {
    if (pending_) {
      ::CancelIoEx(pipe_, &overlapped_);
      DWORD ignored = 0;
      ::GetOverlappedResult(pipe_, &overlapped_, &ignored, TRUE);
    }
  }

  bool done() const { return done_; }
  bool pending() const { return pending_; }
  HANDLE event() const { return event_.get(); }

  // Issues reads until one is pending or the stream has ended. Gives the error code, or 0.
  DWORD start() {
    if (!event_) return ::GetLastError();
    for (;;) {
      overlapped_ = OVERLAPPED{};
      overlapped_.hEvent = event_.get();
      if (!::ReadFile(pipe_, buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr,
                      &overlapped_)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_PENDING) {
          pending_ = true;
          return 0;
        }
        return finish_on(error);
      }
      DWORD count = 0;  // completed at once
      if (!::GetOverlappedResult(pipe_, &overlapped_, &count, FALSE)) {
        return finish_on(::GetLastError());
      }
      sink_.append(buffer_.data(), count);
    }
  }

  // Takes the pending read's data once its event is set, then reads on.
  DWORD complete() {
    pending_ = false;
    DWORD count = 0;
    if (!::GetOverlappedResult(pipe_, &overlapped_, &count, FALSE)) {
      return finish_on(::GetLastError());
    }
    sink_.append(buffer_.data(), count);
    return start();
  }

 private:
  // The writers all closed their ends: that is the end of the stream, not a failure.
  DWORD finish_on(DWORD error) {
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
      done_ = true;
      return 0;
    }
    return error;
  }

  HANDLE pipe_;
  Handle event_;
  std::string& sink_;
  OVERLAPPED overlapped_{};
  std::array<char, 65536> buffer_{};
  bool pending_ = false;
  bool done_ = false;
};

// Ends the child on every way out except a finished run, so a failure never leaves it running.
class Child {
 public:
  explicit Child(PROCESS_INFORMATION information)
      : process_(information.hProcess), thread_(information.hThread) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!exited_) {
      ::TerminateProcess(process_.get(), 1);
      ::WaitForSingleObject(process_.get(), 5000);
    }
  }
  HANDLE process() const { return process_.get(); }
  bool exited() const { return exited_; }
  void set_exited() { exited_ = true; }

 private:
  Handle process_;
  Handle thread_;
  bool exited_ = false;
};

// Which inherited handles the child gets: exactly its three standard handles.
class InheritList {
 public:
  explicit InheritList(std::array<HANDLE, 3> handles) : handles_(handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ok_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      sizeof(HANDLE) * handles_.size(), nullptr, nullptr);
    if (!ok_) error_ = ::GetLastError();
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  ~InheritList() {
    if (ok_) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return ok_ ? list_ : nullptr; }
  DWORD error() const { return error_; }

 private:
  std::array<HANDLE, 3> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
  DWORD error_ = 0;
};

}  // namespace

BOOL create_process(const wchar_t* application, wchar_t* command_line, DWORD creation_flags,
                    STARTUPINFOW* startup, PROCESS_INFORMATION* information) {
  return ::CreateProcessW(application, command_line, nullptr, nullptr, TRUE, creation_flags,
                          nullptr, nullptr, startup, information);
}

namespace {

// Reads both pipes until they end and the child has exited, or fails when the deadline passes.
Result<Ok> wait_for_child(Child& child, Reader& out_reader, Reader& err_reader,
                          const Command& command, Clock::time_point deadline) {
  while (!(out_reader.done() && err_reader.done() && child.exited())) {
    std::array<HANDLE, 3> waits{};
    std::array<Reader*, 3> readers{};
    DWORD count = 0;
    if (!child.exited()) waits[count++] = child.process();
    for (Reader* reader : {&out_reader, &err_reader}) {
      if (reader->pending()) {
        readers[count] = reader;
        waits[count++] = reader->event();
      }
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const DWORD wait =
        left.count() <= 0
            ? WAIT_TIMEOUT
            : ::WaitForMultipleObjects(
                  count, waits.data(), FALSE,
                  static_cast<DWORD>(std::min<std::int64_t>(left.count(), INFINITE - 1)));
    if (wait == WAIT_TIMEOUT) {
      return make_error(timeout_text(program_text(command), command.timeout));
    }
    if (wait >= WAIT_OBJECT_0 + count) {
      return failure("Could not wait for", command, ::GetLastError());
    }
    const DWORD index = wait - WAIT_OBJECT_0;
    if (readers[index] == nullptr) {
      child.set_exited();
    } else if (const DWORD error = readers[index]->complete()) {
      return failure("Could not read the output of", command, error);
    }
  }
  return Ok{};
}

}  // namespace

Result<Completed> run(const Command& command, const CreateProcessFunction& create) {
  const auto deadline = Clock::now() + command.timeout;

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!input) return make_error("Could not open NUL: " + describe_error(::GetLastError()));
  auto out = make_output_pipe(1);
  if (!out) return out.error();
  auto err = make_output_pipe(2);
  if (!err) return err.error();

  InheritList inherited({input.get(), out->childs.get(), err->childs.get()});
  if (inherited.get() == nullptr) {
    return failure("Could not prepare to start", command, inherited.error());
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = out->childs.get();
  startup.StartupInfo.hStdError = err->childs.get();
  startup.lpAttributeList = inherited.get();

  const std::wstring program = command.program.native();
  std::vector<std::wstring> arguments;
  for (const auto& argument : command.arguments) arguments.push_back(text::utf8_to_wide(argument));
  std::wstring line = build_command_line(program, arguments);

  PROCESS_INFORMATION information{};
  // CREATE_NO_WINDOW: a console tool started from the GUI program must not flash a window.
  const DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
  if (!create(program.c_str(), line.data(), flags, &startup.StartupInfo, &information)) {
    return failure("Could not start", command, ::GetLastError());
  }
  Child child(information);
  // The child holds its own copies now; ours would keep the pipes from ever ending.
  input.reset();
  out->childs.reset();
  err->childs.reset();

  Completed result;
  Reader out_reader(out->ours.get(), result.output);
  Reader err_reader(err->ours.get(), result.error_output);
  for (Reader* reader : {&out_reader, &err_reader}) {
    if (const DWORD error = reader->start()) {
      return failure("Could not read the output of", command, error);
    }
  }

  if (auto waited = wait_for_child(child, out_reader, err_reader, command, deadline); !waited) {
    return waited.error();
  }

  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(child.process(), &exit_code)) {
    return failure("Could not get the exit code of", command, ::GetLastError());
  }
  result.exit_code = exit_code;
  return result;
}

}  // namespace nl::process::win32

namespace nl::process {

Result<Completed> run(const Command& command) {
  return win32::run(command, win32::create_process);
}

}  // namespace nl::process
