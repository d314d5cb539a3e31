#pragma once
// The heap while the app starts: tens of MiB of it are touched before the first frame (the font
// atlas, Mesa's shader compiler, llvmpipe's buffers). Where every 4 KiB page fault is dear (virtual
// machines: they were most of the first frame's CPU), the heap is grown in one stretch that the
// kernel may back with 2 MiB pages, and what is freed meanwhile stays for reuse rather than being
// handed back and faulted in again.
//
// [x] one stretch of heap advised for huge pages, large blocks taken from it
// [x] glibc's usual trimming back once the first frame is on screen
namespace tavrel::ui {

// main thread, first thing in main(): before anything allocates much.
void beginStartUpHeap();
// main thread, after the first frame was swapped; does nothing unless beginStartUpHeap() ran.
void endStartUpHeap();

}  // namespace tavrel::ui
