#include "installer/fatal.h"

// The console's input ran out: that too is a fatal end, and it goes the one
// way the installer dies.
void Console::end_of_input() { fatal(*this, MSG_END_OF_INPUT); }

void fatal_text(Console& con, const char* text) {
    con.write(text);
    con.flush();
    throw FatalExit{kFatalStatus};
}
