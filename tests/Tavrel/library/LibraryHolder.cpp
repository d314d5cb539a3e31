// A second Tavrel's take library, held open: it takes the library folder's lock as the app does
// at start-up, writes one byte to standard output, and keeps the lock until standard input closes.
// Usage: library_holder <paths root>
#include <unistd.h>

#include "Tavrel/library/TavrelLibrary.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/paths/Paths.h"

using namespace tavrel;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    paths::setRootForTesting(argv[1]);
    defaults::MemorySettings settings;
    QuorVaneShared registry;
    TavrelLibrary library(settings, registry, dispatch::mainQueue());
    if (library.readOnly()) return 3;
    const char held = '.';
    if (::write(STDOUT_FILENO, &held, 1) != 1) return 4;
    char ignored;
    while (::read(STDIN_FILENO, &ignored, 1) > 0) {}
    return 0;
}
