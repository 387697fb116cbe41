// How the process starts on this host: closed standard descriptors and the signals
// that end it.
#pragma once

// Called first thing. Descriptors 0, 1 and 2 that are closed are opened on /dev/null, so
// no file the program opens takes their place. SIGPIPE is ignored: text written to a
// closed pipe is lost and the run goes on. SIGXFSZ is ignored: a file-size limit is met
// at the byte where it stops a write, as a full disk is. SIGINT, SIGTERM, SIGHUP and SIGQUIT remove what
// the run has made (uncommitted output files), restore the terminal and end the process
// by the same signal; one that was ignored when the process started stays ignored.
void PrepareProcess();

// Threads started between HoldEndingSignals and ReleaseEndingSignals (by the calling thread)
// inherit a mask without the ending signals, so only the program's own thread takes them
// and the clean-up runs once. A signal that came meanwhile is taken at the release.
void HoldEndingSignals();
void ReleaseEndingSignals();
