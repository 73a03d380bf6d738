// The converter's worker processes, as the platform makes them: zbmconv
// itself started again by its own path with the hidden worker option, its
// standard input and output two pipes to the process that started it.
// Platform code: cli_worker_posix.cpp or cli_worker_win32.cpp.
#pragma once

#include <cstddef>
#include <string>

// The hidden option that makes zbmconv a worker (not in --help), and the
// arguments that the platform's StartWorker gives after it.
extern const char kWorkerOption[];

// ---- in the starting process ----------------------------------------------

struct WorkerProcess;

// A new worker, or null when none could be started, with *error the
// system's number for why (errno, or GetLastError on Windows). Safe to
// call from several threads at once: no worker inherits another one's
// pipes.
WorkerProcess* StartWorker(unsigned long* error);
// Exactly size bytes to the worker; false once it has ended.
bool WriteToWorker(WorkerProcess* worker, const void* bytes, size_t size);
// What the worker has written, up to size bytes, waiting until there is
// some; how many bytes (0 once it has ended).
size_t ReadSomeFromWorker(WorkerProcess* worker, void* bytes, size_t size);
// Closes the worker's input (a live worker then ends), waits for the
// process to end and frees what it held. How it ended, in words:
// "exit status 3" or "killed by signal 9" (POSIX), "exit code 3" or
// "exit code 0xC0000005" (Windows); empty when the system cannot say.
std::string EndWorker(WorkerProcess* worker);

// The processors this process may run on (at least 1).
int ProcessorCount();

// ---- in the worker ---------------------------------------------------------

// Makes this worker end the moment its starting process ends, however that
// ends (killed too), so that no worker goes on writing files that nobody
// reports; what it was writing is then never put in place. arguments are
// those after the worker option. False when the starting process has
// ended already: the worker then ends at once.
// On Linux the parent-death signal, checked against the parent the
// arguments name; on Windows the starting process puts each worker in a
// job that ends with it; elsewhere a worker ends once its pipe closes.
bool EndWithStarter(int count, char** arguments);

// Keeps the pipes to the starting process for the two calls below, and
// sends this process's own standard output and error into files of its
// own, so that what a job prints can be taken and sent back. False when
// that cannot be done.
bool CaptureStandardStreams();
size_t ReadSomeFromStarter(void* bytes, size_t size);  // as ReadSomeFromWorker
bool WriteToStarter(const void* bytes, size_t size);
// What was printed on standard output and error since the last call (both
// flushed first), with line ends as written; the files are emptied.
bool TakeCapturedStreams(std::string* out, std::string* err);
