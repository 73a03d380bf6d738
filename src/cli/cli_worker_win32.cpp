// Worker processes on Windows: zbmconv started again on two pipes, in a job
// that ends with the starting process; its output caught in scratch files.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "cli/cli_files.h"
#include "cli/cli_worker.h"

const char kWorkerOption[] = "--batch-worker";

struct WorkerProcess {
  HANDLE process;
  HANDLE toWorker;    // its standard input
  HANDLE fromWorker;  // its standard output
};

namespace {

bool WriteAll(HANDLE h, const void* bytes, size_t size) {
  const char* p = static_cast<const char*>(bytes);
  while (size > 0) {
    DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size), written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    size -= written;
  }
  return true;
}

bool ReadAll(HANDLE h, void* bytes, size_t size) {
  char* p = static_cast<char*>(bytes);
  while (size > 0) {
    DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size), got = 0;
    // ERROR_BROKEN_PIPE: the other end has ended.
    if (!ReadFile(h, p, chunk, &got, nullptr) || got == 0) return false;
    p += got;
    size -= got;
  }
  return true;
}

size_t ReadSome(HANDLE h, void* bytes, size_t size) {
  DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size), got = 0;
  // A pipe's read ends with what is there; ERROR_BROKEN_PIPE: the other
  // end has ended.
  if (!ReadFile(h, bytes, chunk, &got, nullptr)) return 0;
  return got;
}

// Only the ends that a new worker is to have are ever inheritable, and
// only while this lock is held, so that no worker started at the same time
// from another thread takes them too (and keeps a pipe open after its
// owner has gone).
std::mutex startLock;

// The job that every worker is put in: it ends them all when its last
// handle closes, which is this process's when this process ends, however
// it ends. The handle is never inherited. Null when the system has no such
// job for this process (a worker then ends once its pipe closes).
HANDLE WorkersJob() {
  static const HANDLE job = [] {
    HANDLE made = CreateJobObjectA(nullptr, nullptr);
    if (made == nullptr) return made;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(made);
      made = nullptr;
    }
    return made;
  }();
  return job;
}

// The converter started again as a worker, its standard input and output
// the given ends of two pipes; its process, or null with the system's
// error in *error.
HANDLE StartSelf(HANDLE input, HANDLE output, DWORD* error) {
  char self[MAX_PATH + 1];
  DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  if (length == 0 || length >= sizeof self) {
    *error = length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
    return nullptr;
  }
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = input;
  start.hStdOutput = output;
  // Its standard error goes into a file of its own once it runs; until
  // then it shares this process's.
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // The path comes from the system and holds no quote.
  std::string line = "\"" + std::string(self) + "\" " + kWorkerOption;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(self, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &info)) {
    *error = GetLastError();
    return nullptr;
  }
  CloseHandle(info.hThread);
  return info.hProcess;
}

}  // namespace

WorkerProcess* StartWorker(unsigned long* error) {
  std::lock_guard<std::mutex> hold(startLock);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr, process = nullptr;
  DWORD failed = 0;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0) || !CreatePipe(&outRead, &outWrite, &inherit, 0)) {
    failed = GetLastError();
  } else {
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    process = StartSelf(inRead, outWrite, &failed);
  }
  // The worker's ends are its own now. (A pipe not made may have left
  // INVALID_HANDLE_VALUE in its ends.)
  auto release = [](HANDLE h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  };
  release(inRead);
  release(outWrite);
  if (process == nullptr) {
    release(inWrite);
    release(outRead);
    *error = failed;
    return nullptr;
  }
  // Put in the job before it is sent anything: a worker that runs outside
  // it meanwhile has nothing to do, and ends at once if this process ends
  // first (its pipe closes).
  HANDLE job = WorkersJob();
  if (job != nullptr) AssignProcessToJobObject(job, process);
  return new WorkerProcess{process, inWrite, outRead};
}

bool WriteToWorker(WorkerProcess* worker, const void* bytes, size_t size) {
  return WriteAll(worker->toWorker, bytes, size);
}

size_t ReadSomeFromWorker(WorkerProcess* worker, void* bytes, size_t size) {
  return ReadSome(worker->fromWorker, bytes, size);
}

std::string EndWorker(WorkerProcess* worker) {
  CloseHandle(worker->toWorker);
  CloseHandle(worker->fromWorker);
  DWORD code = 0;
  const bool known =
      WaitForSingleObject(worker->process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(worker->process, &code);
  CloseHandle(worker->process);
  delete worker;
  if (!known) return std::string();
  // The system's own ends (an access violation, a stack overflow, a
  // process ended from outside) are status numbers, read in hex
  // (0xC0000005); a program's own exit code in decimal.
  char words[32];
  snprintf(words, sizeof words, code >= 0x40000000 ? "exit code 0x%08lX" : "exit code %lu",
           static_cast<unsigned long>(code));
  return words;
}

int ProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

// The starting process's job ties this worker to it.
bool EndWithStarter(int count, char**) { return count == 0; }

namespace {
HANDLE starterIn = INVALID_HANDLE_VALUE, starterOut = INVALID_HANDLE_VALUE;
HANDLE capturedOut = INVALID_HANDLE_VALUE, capturedErr = INVALID_HANDLE_VALUE;

// A scratch file removed when the last handle to it closes, so also when
// the process ends.
HANDLE ScratchFile() {
  std::string folder = TemporaryFolder();
  char name[MAX_PATH + 1];
  if (GetTempFileNameA(folder.c_str(), "zbw", 0, name) == 0) return INVALID_HANDLE_VALUE;
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// The C runtime's descriptor fd (and the system's standard handle) made to
// write into file, in binary: line ends go back as they were printed, and
// the starting process writes them out in its own mode.
bool Redirect(int fd, DWORD which, HANDLE file) {
  HANDLE copy;
  if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return false;
  int opened = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY);
  if (opened < 0) return false;
  bool ok = _dup2(opened, fd) == 0;
  _close(opened);
  if (!ok) return false;
  _setmode(fd, _O_BINARY);
  SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
  return true;
}

bool TakeFile(HANDLE file, std::string* text) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return false;
  text->clear();
  if (size.QuadPart == 0) return true;  // nothing printed
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  text->resize(static_cast<size_t>(size.QuadPart));
  if (!text->empty() && !ReadAll(file, &(*text)[0], text->size())) return false;
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  return SetEndOfFile(file) != 0;
}
}  // namespace

bool CaptureStandardStreams() {
  starterIn = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  // A handle of its own, not the C runtime's descriptor 1, which is about
  // to write elsewhere.
  if (!DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &starterOut, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return false;
  capturedOut = ScratchFile();
  capturedErr = ScratchFile();
  if (capturedOut == INVALID_HANDLE_VALUE || capturedErr == INVALID_HANDLE_VALUE) return false;
  fflush(stdout);
  fflush(stderr);
  return Redirect(1, STD_OUTPUT_HANDLE, capturedOut) && Redirect(2, STD_ERROR_HANDLE, capturedErr);
}

size_t ReadSomeFromStarter(void* bytes, size_t size) { return ReadSome(starterIn, bytes, size); }

bool WriteToStarter(const void* bytes, size_t size) { return WriteAll(starterOut, bytes, size); }

bool TakeCapturedStreams(std::string* out, std::string* err) {
  fflush(stdout);
  fflush(stderr);
  return TakeFile(capturedOut, out) && TakeFile(capturedErr, err);
}
