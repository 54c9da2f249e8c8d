// How each program's process starts: the signal dispositions and the heap that every program
// wants, set up in one place.
#pragma once

namespace tintdock {

// Call first thing in main(), before any other thread starts, any write and any large
// allocation:
// - SIGPIPE is ignored: a peer that has closed its pipe makes the next write fail (and the
//   program end with status 0) instead of killing the process with a signal;
// - temporary files are removed on SIGTERM, SIGINT and SIGHUP, and the process still ends by
//   that signal (files::removeTemporaryFilesOnTermination);
// - the heap prefers large pages for large blocks (preferLargePagesForHeap).
void startProcess();

// For a program whose loop can end cleanly at any moment between two messages (the MCP server):
// SIGTERM, SIGINT and SIGHUP, each where its disposition is what startProcess() left (a signal
// the process was started with ignored stays ignored), no longer end the process at once.
// The first such signal makes the returned descriptor readable; the loop, which polls it beside
// its input, finishes the message in hand and ends as at the end of its input, with status 0.
// A second signal, should the loop not get there (a write the peer never reads), ends the
// process as startProcess() arranged (temporary files removed, ended by that signal).
// Call once, from main() after startProcess() and before any other thread starts. Returns -1
// when the system gave no descriptor; the signals then keep their disposition.
int stopLoopOnTerminationSignals();

// Lets the heap serve large blocks from large pages where the system has them: a process that
// starts, reads a few megabytes once and ends spends most of its time faulting in fresh small
// pages, one trap each. The first 128 KiB of the heap stay on small pages, so that a short
// run pays for no large page. Blocks of up to 32 MiB then come from the heap (they are reused
// rather than mapped and unmapped each time), the heap is not given back to the system until
// the process ends, and its resident size grows in steps of a large page. True when the heap
// was set up so (the large pages themselves are the kernel's to give); false, with the
// allocator's own behaviour kept or only partly changed, where the system or its allocator
// offers no such thing. Call once, before any large allocation.
bool preferLargePagesForHeap();

}  // namespace tintdock
