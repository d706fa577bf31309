// install DEST: the interactive kit installer.
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "installer/driver.h"
#include "installer/fatal.h"
#include "installer/key_sources.h"
#include "installer/text_sinks.h"
#include "kit/stop_signals.h"
#include "kit/undo_journal.h"

namespace {

// The installer's part of ending by a stop signal, after the undo journal
// has removed the file being written: the terminal put back as it was
// found, the buffered output handed on. Async-signal-safe.
void restore_for_exit(int) noexcept {
    restore_terminal();
    flush_output_from_signal();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Errors of printing are ignored, a reader that went away included.
    std::signal(SIGPIPE, SIG_IGN);
    stop::ignore_file_size_signal();
    const stop::StopSignalHandlers stop_signals(restore_for_exit);

    // A terminal gets keys read raw and texts adapted to the screen; a file
    // or a pipe gets the installer's own bytes, one byte per key press.
    const ScreenCharset charset = locale_charset();
    const bool keys_typed = isatty(STDIN_FILENO) != 0;
    std::unique_ptr<KeySource> keys;
    if (keys_typed) keys = std::make_unique<TerminalKeys>(STDIN_FILENO);
    else keys = std::make_unique<ScriptKeys>(STDIN_FILENO);
    std::unique_ptr<TextSink> out;
    if (isatty(STDOUT_FILENO)) out = std::make_unique<TerminalSink>(STDOUT_FILENO, charset);
    else out = std::make_unique<PlainSink>(STDOUT_FILENO);

    Console con(*keys, *out);
    // A path typed on a terminal comes in the terminal's character set; a
    // script's lines are the kit's own bytes.
    con.typed_utf8 = keys_typed && charset == ScreenCharset::utf8;
    int status;
    try {
        status = install_main(con, args);
    } catch (const FatalExit& e) {
        // The unwinding has removed the file being written; anything the
        // journal still holds goes too.
        undo::run_all();
        status = e.status;
    }
    con.flush();
    keys.reset();  // the terminal as it was found
    return status & 0xFF;
}
