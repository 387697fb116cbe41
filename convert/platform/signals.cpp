#include "platform/signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/private_files.h"

namespace {

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void EndBySignal(int sig) {
  RemoveUncommittedFiles();
  ConsoleRestore();
  // The signal is blocked while its own handler runs, so it must be unblocked as well as reset, or
  // raise would leave it pending.
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);  // not reached: the signal ends the process
}

}  // namespace

void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int opened = open("/dev/null", O_RDWR);  // takes the lowest free number: this one
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit then shows as a short write, met like a full disk.
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction ending = {};
  ending.sa_handler = EndBySignal;
  sigemptyset(&ending.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&ending.sa_mask, sig);  // one clean-up at a time
  for (int sig : kEndingSignals) {
    struct sigaction before;
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &ending, nullptr);
  }
}

namespace {
void MaskEndingSignals(int how) {
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : kEndingSignals) sigaddset(&ending, sig);
  pthread_sigmask(how, &ending, nullptr);
}
}  // namespace

void HoldEndingSignals() { MaskEndingSignals(SIG_BLOCK); }
void ReleaseEndingSignals() { MaskEndingSignals(SIG_UNBLOCK); }
