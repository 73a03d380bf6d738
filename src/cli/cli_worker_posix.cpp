// Worker processes on POSIX systems: zbmconv spawned again on two pipes, killed
// with its starter (Linux), its output caught in nameless files.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_files.h"
#include "cli/cli_worker.h"

extern char** environ;

const char kWorkerOption[] = "--batch-worker";

struct WorkerProcess {
  pid_t pid;
  int toWorker;    // its standard input
  int fromWorker;  // its standard output
};

namespace {

// This program's own file, as the kernel knows it.
std::string OwnPath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  return std::string(path, static_cast<size_t>(n));
}

bool WriteAll(int fd, const void* bytes, size_t size) {
  const char* p = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* bytes, size_t size) {
  char* p = static_cast<char*>(bytes);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // 0: the other end has ended
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

size_t ReadSome(int fd, void* bytes, size_t size) {
  for (;;) {
    ssize_t n = read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<size_t>(n) : 0;  // 0: the other end has ended
  }
}

// Starts program as a worker, its standard input and output the given
// descriptors; 0, or the error (posix_spawn and its file actions give
// theirs back, not in errno).
int Spawn(const std::string& program, int input, int output, pid_t* pid) {
  // The worker learns who started it, to check that it has not lost that
  // process before it could tie its own end to it.
  static const std::string starter = std::to_string(getpid());
  // posix_spawn rather than fork: glibc starts the child on this
  // process's memory (vfork) instead of copying its page tables, which
  // would hold up every other thread of this process that touches memory
  // meanwhile, the threads feeding the workers already started among them.
  // The pipes' ends become the child's standard input and output without
  // close-on-exec; every other descriptor of the pipes closes on exec.
  const char* argv[] = {program.c_str(), kWorkerOption, starter.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  int failed = posix_spawn_file_actions_init(&actions);
  if (failed != 0) return failed;
  failed = posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  if (failed == 0) failed = posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  if (failed == 0) failed = posix_spawn(pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed;
}

}  // namespace

WorkerProcess* StartWorker(unsigned long* error) {
  static int ownPathError = 0;
  static const std::string self = [] {
    std::string path = OwnPath();
    if (path.empty()) ownPathError = errno != 0 ? errno : ENOENT;
    return path;
  }();
  // A write to a worker that has ended must fail, not end this process.
  IgnoreBrokenPipes();
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  pid_t pid = -1;
  int failed = self.empty() ? ownPathError : 0;
  // Close-on-exec: a worker started from another thread keeps none of them.
  if (failed == 0 && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) failed = errno;
  if (failed == 0) failed = Spawn(self, in[0], out[1], &pid);
  // The worker's ends are its own now.
  for (int fd : {in[0], out[1]})
    if (fd >= 0) close(fd);
  if (failed != 0) {
    for (int fd : {in[1], out[0]})
      if (fd >= 0) close(fd);
    *error = static_cast<unsigned long>(failed);
    return nullptr;
  }
  return new WorkerProcess{pid, in[1], out[0]};
}

bool WriteToWorker(WorkerProcess* worker, const void* bytes, size_t size) {
  return WriteAll(worker->toWorker, bytes, size);
}

size_t ReadSomeFromWorker(WorkerProcess* worker, void* bytes, size_t size) {
  return ReadSome(worker->fromWorker, bytes, size);
}

std::string EndWorker(WorkerProcess* worker) {
  close(worker->toWorker);
  close(worker->fromWorker);
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(worker->pid, &status, 0)) < 0 && errno == EINTR) {
  }
  delete worker;
  // Not waited for (a parent that left SIGCHLD ignored has the system
  // take the status): nothing to say.
  if (waited < 0) return std::string();
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return std::string();
}

int ProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

bool EndWithStarter(int count, char** arguments) {
  if (count != 1) return false;
  char* end = nullptr;
  const long starter = strtol(arguments[0], &end, 10);
  if (end == arguments[0] || *end != '\0') return false;
#ifdef __linux__
  // The signal comes when the thread that started this process ends, not
  // only the process: the threads that start workers outlive them (each
  // feeding thread ends the worker it started before it ends itself).
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
#endif
  // Ended before the call above: this process has another parent already.
  return getppid() == static_cast<pid_t>(starter);
}

namespace {
int starterIn = -1, starterOut = -1;
int capturedOut = -1, capturedErr = -1;

// A scratch file that has no name: it goes when the process goes. In
// memory where the system has such files (no journal to write when it is
// emptied after each job).
int NamelessFile() {
#ifdef MFD_CLOEXEC
  int memory = memfd_create("zbmconv-worker", MFD_CLOEXEC);
  if (memory >= 0) return memory;
#endif
  std::string pattern = TemporaryFolder() + "/zbmconv-worker-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.data());
  return fd;
}

bool TakeFile(int fd, std::string* text) {
  off_t size = lseek(fd, 0, SEEK_END);
  text->clear();
  if (size == 0) return true;  // nothing printed (the file is at its start)
  if (size < 0 || lseek(fd, 0, SEEK_SET) != 0) return false;
  text->resize(static_cast<size_t>(size));
  if (size > 0 && !ReadAll(fd, &(*text)[0], text->size())) return false;
  return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0;
}
}  // namespace

bool CaptureStandardStreams() {
  starterIn = STDIN_FILENO;
  starterOut = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  capturedOut = NamelessFile();
  capturedErr = NamelessFile();
  if (starterOut < 0 || capturedOut < 0 || capturedErr < 0) return false;
  fflush(stdout);
  fflush(stderr);
  return dup2(capturedOut, STDOUT_FILENO) >= 0 && dup2(capturedErr, STDERR_FILENO) >= 0;
}

size_t ReadSomeFromStarter(void* bytes, size_t size) { return ReadSome(starterIn, bytes, size); }

bool WriteToStarter(const void* bytes, size_t size) { return WriteAll(starterOut, bytes, size); }

bool TakeCapturedStreams(std::string* out, std::string* err) {
  fflush(stdout);
  fflush(stderr);
  return TakeFile(capturedOut, out) && TakeFile(capturedErr, err);
}
