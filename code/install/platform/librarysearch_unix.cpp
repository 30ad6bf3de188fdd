#include "librarysearch.h"

// The dynamic loader never looks in the program's own folder unless told
// to, and a program started by root ignores nothing it could be told.
void Platform::restrictLibrarySearch() { }
