#include "platform/process.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/private_files.h"

namespace {
InterruptHandler criticalErrorHandler = nullptr;
InterruptHandler breakHandler = nullptr;
}  // namespace

void ExitProcess(int status) {
  RemoveUncommittedFiles();  // an output never committed does not outlive the process
  ConsoleRestore();
  exit(status);
}

void ExecProgram(const char* name, char* const argv[]) {
  char host[4096];
  if (!HostPathOf(name, false, host, sizeof host)) return;
  ConsoleRestore();
  // Ignored here, but not for the program that follows.
  signal(SIGPIPE, SIG_DFL);
  signal(SIGTTIN, SIG_DFL);
  signal(SIGTTOU, SIG_DFL);
  execv(host, argv);
}

int32_t FreeFarMemory() { return 8 * 1024 * 1024; }

int UsableCpuCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

void* LibrarySymbol(const char* library, const char* symbol) {
  // One library is asked for (the TIFF reader's): its handle is kept, and a library that
  // could not be loaded is not tried again.
  static char loadedName[64];
  static void* handle = nullptr;
  static bool tried = false;
  if (!tried || strcmp(loadedName, library) != 0) {
    if (strlen(library) >= sizeof loadedName) return nullptr;
    if (handle) dlclose(handle);
    handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    strcpy(loadedName, library);
    tried = true;
  }
  return handle ? dlsym(handle, symbol) : nullptr;
}

uint8_t BiosByte(uint16_t segment, uint16_t offset) {
  if (segment == 0xF000 && offset == 0xFFFE) return 0xFC;  // an AT-class machine
  return 0;
}

void SetCriticalErrorHandler(InterruptHandler handler) { criticalErrorHandler = handler; }
void SetBreakHandler(InterruptHandler handler) { breakHandler = handler; }

int16_t RaiseCriticalError() {
  if (criticalErrorHandler) criticalErrorHandler();
  return 2;
}

void RaiseBreak() {
  if (breakHandler) breakHandler();
}
